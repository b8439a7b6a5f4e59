/*
 * Checks reading and printing of hive text against small trees and texts written out by hand.
 * Several tests compare trees through Dump, which shows types and bytes, so a mismatch is readable
 * and the check does not lean on FormatRegistryText alone. They cover lenient reading, the bounds
 * on key paths, repeated values, the printed form of values and the order of sections, and end
 * with printed text that must read back as the same tree. Printed text is compared byte for byte,
 * so a change in spelling, wrapping or order shows here.
 */
#include "win32/RegistryText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/RegistryNames.h"

namespace registry {
namespace {

std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// A value's bytes, printable ones as themselves and the others as "\xx".
std::string Show(const std::vector<BYTE>& data) {
  std::string shown;
  for (BYTE b : data) {
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      shown += static_cast<char>(b);
    } else {
      // The backslash is written as \5c as well, so that a "\" among the shown bytes starts an
      // escape and nothing else.
      shown += '\\';
      shown += "0123456789abcdef"[b >> 4];
      shown += "0123456789abcdef"[b & 15];
    }
  }
  return shown;
}

// Every key of a tree, root first, in path order: "[path]", then one line
// "name=type:bytes" per value in its order.
std::string Dump(const CRegistryTree& tree) {
  std::string dump;
  tree.VisitInPathOrder([&dump](const std::string& path, const CRegistryTree::CKey& key) {
    dump += "[" + path + "]\n";
    for (const RegValue& value : key.Values()) {
      // The type is decimal here though the text form has it in hex, so hex(b) shows as 11. A
      // default value has no name and starts with "=".
      dump += value.name + "=" + std::to_string(value.type) + ":" + Show(value.data) + "\n";
    }
  });
  return dump;
}

// `depth` names of `length` characters joined by "\".
std::string Chain(size_t depth, size_t length) {
  // For a depth of 1 or more the result has depth * length + depth - 1 characters: Chain(3, 2) is
  // kk\kk\kk, 8 characters.
  std::string path;
  for (size_t i = 0; i < depth; ++i) path += (i > 0 ? "\\" : "") + std::string(length, 'k');
  return path;
}

std::vector<std::string> Split(const std::string& path) {
  // Starts with one name to append to. Unlike AppendKeyPath it keeps empty names and checks no
  // bounds, so the expected path does not come from the code under test.
  std::vector<std::string> parts(1);
  for (char c : path) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

TEST(RegistryTextTest, HandEditedTextReadsLeniently) {
  struct Row {
    const char* name;
    std::string text;
    std::string dump;
  } const rows[] = {
      {"comments, CRLF and blanks",
       "REGEDIT4\r\n\r\n; a comment\r\n  [Software\\Zembla]  \r\n  \"A\" = DWORD:1E\r\n\t@=\"d\"\r\n",
       "[]\n[Software]\n[Software\\Zembla]\nA=4:\\1e\\00\\00\\00\n=1:d\\00\n"},
      {"values before any section are dropped", "\"Orphan\"=\"x\"\n[K]\n", "[]\n[K]\n"},
      {"continued lines", "[K]\n\"B\"=hex:01,02,\\\n    03,\\\r\n\t04\n", "[]\n[K]\nB=3:\\01\\02\\03\\04\n"},
      {"a leading root name is dropped",
       "[HKEY_LOCAL_MACHINE\\Soft]\n@=\"d\"\n[hkey_current_user]\n\"r\"=dword:2\n[\\HKEY_CURRENT_USER\\\\x]\n",
       "[]\nr=4:\\02\\00\\00\\00\n[Soft]\n=1:d\\00\n[x]\n"},
      {"deletions are skipped", "[K]\n\"v\"=-\n[-K\\Sub]\n\"lost\"=\"x\"\n", "[]\n[K]\n"},
      {"a bad line loses only itself",
       "[K]\n\"a\"=dword:123456789\n\"b\"=hex:zz\n\"c\"=\"x\" tail\nnot a value\n\"d\"=\"kept\"\n\"e\"=hex(\n"
       "\"f\"=hex:1,\n\"g\"=\n\"unterminated=\"x\n",
       "[]\n[K]\nd=1:kept\\00\n"},
      {"a bad section loses its values",
       "[K\n\"a\"=\"1\"\n[K\\Control\x01]\n\"b\"=\"2\"\n[HKEY_CURRENT_USER\\-Dash]\n\"c\"=\"3\"\n"
       "[HKEY_CURRENT_USER\\HKEY_LOCAL_MACHINE]\n\"d\"=\"4\"\n",
       "[]\n"},
      {"names ignore case and keep their first spelling and place",
       "[Abc]\n\"N\"=\"1\"\n\"m\"=\"2\"\n\"n\"=dword:3\n[aBC\\d]\n[ABC]\n\"M\"=\"5\"\n",
       "[]\n[Abc]\nN=4:\\03\\00\\00\\00\nm=1:5\\00\n[Abc\\d]\n"},
      {"quoted texts escape only backslash and quote", "[K]\n\"q\\\"\\\\\"=\"C:\\Temp\\\\x\\\"y\"\n\"a\\b\"=\"\"\n",
       "[]\n[K]\nq\"\\=1:C:\\5cTemp\\5cx\"y\\00\na\\b=1:\\00\n"},
      {"empty names in a path are skipped", "[\\a\\\\b\\]\n", "[]\n[a]\n[a\\b]\n"},
      {"typed hex", "[K]\n\"t\"=hex(1):41,42,00\n\"x\"=hex(7):61,00,00\n\"n\"=hex(0):\n\"u\"=HEX(b):1,2\n\"e\"=hex:\n",
       "[]\n[K]\nt=1:AB\\00\nx=7:a\\00\\00\nn=0:\nu=11:\\01\\02\ne=3:\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DroppedKeys dropped;
    EXPECT_EQ(Dump(ParseRegistryText(row.text, &dropped)), row.dump);
    // Sections refused for their characters or for a missing "]" are not counted; only those
    // beyond the bounds are.
    EXPECT_EQ(dropped.count, 0u);
  }
}

TEST(RegistryTextTest, KeysBeyondTheBoundsAreDroppedWithTheirValues) {
  // 128 names of 255 characters and 127 separators are 32640 + 127 = 32767, exactly the bound. The
  // other path is 32511 + 1 + 254 + 2 = 32768, one too many, with each name and the depth of 129
  // still in range, so only the whole length can refuse it.
  const std::string longest = Chain(128, kMaxKeyNameLength);
  const std::string tooLong = Chain(127, kMaxKeyNameLength) + "\\" + std::string(254, 'k') + "\\k";
  ASSERT_EQ(longest.size(), kMaxKeyPathLength);
  ASSERT_EQ(tooLong.size(), kMaxKeyPathLength + 1);
  struct Row {
    const char* name;
    std::string path;
    bool kept;
  } const rows[] = {
      {"512 levels", Chain(kMaxKeyDepth, 1), true},
      {"513 levels", Chain(kMaxKeyDepth + 1, 1), false},
      {"a root name and 512 levels", "HKEY_CURRENT_USER\\" + Chain(kMaxKeyDepth, 1), true},
      {"a 255-character name", std::string(kMaxKeyNameLength, 'n'), true},
      {"a 256-character name", std::string(kMaxKeyNameLength + 1, 'n'), false},
      {"a 32767-character path", longest, true},
      {"a 32768-character path", tooLong, false},
      {"10000 levels of 249 characters", Chain(10000, 249), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DroppedKeys dropped;
    const CRegistryTree tree =
        ParseRegistryText("REGEDIT4\n\n[" + row.path + "]\n\"v\"=\"x\"\n[Other]\n\"w\"=\"y\"\n", &dropped);
    if (row.kept) {
      std::vector<std::string> parts = Split(row.path);
      // The parser drops the root name before it counts, which is why 512 levels still fit behind
      // one.
      if (parts[0] == "HKEY_CURRENT_USER") parts.erase(parts.begin());
      const CRegistryTree::CKey* key = tree.Find(parts);
      ASSERT_NE(key, nullptr);
      EXPECT_NE(key->FindValue("v"), nullptr);
    }
    EXPECT_EQ(dropped.count, row.kept ? 0u : 1u);
    EXPECT_EQ(dropped.firstLine, row.kept ? 0u : 3u);
    // Nothing of a dropped key stays, not even its parents; the rest does.
    EXPECT_EQ(tree.Root().GetSubkeys().size(), row.kept ? 2u : 1u);
    ASSERT_NE(tree.Find({"other"}), nullptr);
    EXPECT_NE(tree.Find({"other"})->FindValue("W"), nullptr);
  }

  DroppedKeys dropped;
  ParseRegistryText("[ok]\n[" + Chain(600, 1) + "]\n\n[" + std::string(300, 'x') + "]\n", &dropped);
  EXPECT_EQ(dropped.count, 2u);
  EXPECT_EQ(dropped.firstLine, 2u);
}

TEST(RegistryTextTest, ManyValuesInOneKeyKeepTheirOrderAndLastData) {
  constexpr int kValues = 50000;
  std::string text = "[Many]\n";
  for (int i = 0; i < kValues; ++i) text += "\"Value" + std::to_string(i) + "\"=dword:1\n";
  // Sets every second value again, in other case and as a text. The value must keep its first name
  // and place and take the new type, without a second entry.
  for (int i = 0; i < kValues; i += 2) text += "\"VALUE" + std::to_string(i) + "\"=\"again\"\n";
  const CRegistryTree tree = ParseRegistryText(text);
  const CRegistryTree::CKey* key = tree.Find({"many"});
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->Values().size(), static_cast<size_t>(kValues));
  for (int i : {0, 1, kValues / 2, kValues - 1}) {
    SCOPED_TRACE(i);
    const RegValue& value = key->Values()[i];
    EXPECT_EQ(value.name, "Value" + std::to_string(i));
    EXPECT_EQ(value.type, i % 2 == 0 ? REG_SZ : REG_DWORD);
    // Compares addresses: a lookup in yet another case must lead to the element in Values(), not
    // merely to an equal one.
    EXPECT_EQ(key->FindValue(("vALUE" + std::to_string(i)).c_str()), &value);
  }
}

TEST(RegistryTextTest, EachValuePrintsInItsForm) {
  struct Row {
    const char* name;
    RegValue value;
    const char* line;
  } const rows[] = {
      {"text",
       {"Path", REG_SZ, Bytes(std::string("C:\\Cache \"big\"") + '\0')},
       "\"Path\"=\"C:\\\\Cache \\\"big\\\"\"\n"},
      {"default value", {"", REG_SZ, Bytes(std::string("d") + '\0')}, "@=\"d\"\n"},
      {"empty text", {"E", REG_SZ, {0}}, "\"E\"=\"\"\n"},
      {"text with a line break", {"L", REG_SZ, Bytes(std::string("a\nb") + '\0')}, "\"L\"=hex(1):61,0a,62,00\n"},
      {"unterminated text", {"U", REG_SZ, Bytes("ab")}, "\"U\"=hex(1):61,62\n"},
      {"text without bytes", {"N", REG_SZ, {}}, "\"N\"=hex(1):\n"},
      {"dword", {"D", REG_DWORD, {0x1e, 0, 0, 0x80}}, "\"D\"=dword:8000001e\n"},
      {"short dword", {"S", REG_DWORD, {1, 2}}, "\"S\"=hex(4):01,02\n"},
      {"binary", {"B", REG_BINARY, {0, 1, 0xfe, 0xff}}, "\"B\"=hex:00,01,fe,ff\n"},
      {"empty binary", {"B", REG_BINARY, {}}, "\"B\"=hex:\n"},
      {"none", {"Z", REG_NONE, {}}, "\"Z\"=hex(0):\n"},
      {"multi text", {"M", REG_MULTI_SZ, {'a', 0, 0}}, "\"M\"=hex(7):61,00,00\n"},
      {"qword", {"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}, "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"},
      {"escaped name", {"a\\\"b", REG_DWORD, {1, 0, 0, 0}}, "\"a\\\\\\\"b\"=dword:00000001\n"},
      {"long binary wraps",
       {"Blob", REG_BINARY, std::vector<BYTE>(60, 0xab)},
       "\"Blob\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
       "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
       "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRegistryTree tree;
    tree.Ensure({"K"}, nullptr).SetValue(row.value);
    const std::string text = FormatRegistryText(tree);
    EXPECT_EQ(text, std::string("REGEDIT4\n\n[K]\n") + row.line);
    // Reading back also catches a form that prints as expected but loses the type or a byte, such
    // as a text without its terminating zero.
    EXPECT_EQ(Dump(ParseRegistryText(text)), Dump(tree));
  }
}

TEST(RegistryTextTest, SectionsComeInTheOrderOfTheirFoldedPaths) {
  CRegistryTree tree;
  // "\" sorts after " " and before "_", so a key's subkeys need not follow it directly.
  for (const std::vector<std::string>& path :
       std::vector<std::vector<std::string>>{{"a_b"}, {"A", "b"}, {"a b"}, {"Zed", "x"}, {"a", "C", "d"}, {"B"}}) {
    // Ensure makes the missing parents, so Zed gets a section of its own. The later "a" finds the
    // key first spelled "A" and prints that way.
    tree.Ensure(path, nullptr);
  }
  EXPECT_EQ(FormatRegistryText(tree),
            "REGEDIT4\n\n[A]\n\n[a b]\n\n[A\\b]\n\n[A\\C]\n\n[A\\C\\d]\n\n[a_b]\n\n[B]\n\n[Zed]\n\n[Zed\\x]\n");
  tree.Root().SetValue({"AtRoot", REG_DWORD, {1, 0, 0, 0}});
  const std::string start = "REGEDIT4\n\n[]\n\"AtRoot\"=dword:00000001\n\n[A]\n";
  EXPECT_EQ(FormatRegistryText(tree).substr(0, start.size()), start);
}

TEST(RegistryTextTest, PrintedTextReadsBackAsTheSameTree) {
  CRegistryTree tree;
  // Names that look like other syntax: the space keeps "-" from making a deletion, "a]b" needs the
  // last "]" to close the section, and ";" starts a comment only at the start of a line.
  CRegistryTree::CKey& odd = tree.Ensure({" -space first", "a]b", "\"q\"", ";not a comment"}, nullptr);
  // The text ends in a backslash, but its escape and the closing quote follow, so the line is not
  // taken as continued.
  odd.SetValue({"name \"quoted\" \\ ;", REG_SZ, Bytes(std::string("\\\\ \"\" \\") + '\0')});
  odd.SetValue({"Utf8 Z\xc3\xa9mbla", REG_SZ, Bytes(std::string("\xe2\x82\xac") + '\0')});
  odd.SetValue({"tab\there", REG_EXPAND_SZ, Bytes(std::string("%HOME%") + '\0')});
  // The longer name is not a root name, so it must stay. 200 bytes also take the hex form over
  // several lines.
  tree.Ensure({"HKEY_CURRENT_USER2", "REGEDIT4"}, nullptr).SetValue({"", REG_BINARY, std::vector<BYTE>(200, 7)});
  const std::string text = FormatRegistryText(tree);
  const CRegistryTree read = ParseRegistryText(text);
  EXPECT_EQ(Dump(read), Dump(tree)) << text;
  EXPECT_EQ(FormatRegistryText(read), text);
}

}  // namespace
}  // namespace registry
