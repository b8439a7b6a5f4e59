/*
 * Exercises the include-order check on a small repository written to a temporary folder. The
 * fixture lays down a tree whose includes all obey a sample order. One test expects no report from
 * that tree, and another plants one offending file per case and compares the single violation it
 * causes. The tree is rebuilt for each case, so a planted file does not carry over. A separate
 * test feeds malformed orders to the parser and needs no tree.
 */
#include "LayerCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The order of the roots matters: src/Main/SvcBroker is second and so is the program, which makes
// tools and bench its clients. Their rank 3 is compared with the program's ranks, so storage (2)
// and base (1) lie below them while host (3) counts as across. The "." makes the files directly in
// bench a layer.
constexpr char kDocument[] = R"(# Architecture
Some prose.

```layers
src/Platform 1 win32
src/Platform 2 com
src/Main/SvcBroker 1 base
src/Main/SvcBroker 2 storage/sql storage/cache
src/Main/SvcBroker 3 host
tools 3 zbctl devservice
bench 3 .
```
)";

// A small repository whose includes all follow the order; each test case
// plants one more file.
class LayerCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    m_repo =
        fs::temp_directory_path() / ("layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The folder name stays the same between calls within one test, so this clears the file the
    // previous case planted.
    fs::remove_all(m_repo);
    Write("docs/ARCHITECTURE.md", kDocument);
    Write("src/Platform/win32/Types.h", "#pragma once\n");
    Write("src/Platform/com/Bstr.h", "#include \"win32/Types.h\"\n#include <string>\n");
    // win32 is no folder of the program's root, so Resolve gives no target and the include passes
    // without a rank comparison.
    Write("src/Main/SvcBroker/base/Logger.h", "#include \"win32/Types.h\"\n");
    // Every spelling that stays in order: the folder's own header by path,
    // by a neighbour's plain name and relatively, an angled lower header,
    // and an angled system header whose first folder shares a layer's name
    // (as <net/if.h> does the platform's net).
    Write("src/Main/SvcBroker/storage/sql/Statement.h", "#pragma once\n");
    // A quoted path that starts with a listed folder is judged by its name alone, so
    // storage/sql/Connection.h need not be written. An angled one counts only if the file exists
    // under the root: base/Logger.h does and passes as rank 1 under 2, while host/if.h must stay
    // absent or it would be reported as upward.
    Write("src/Main/SvcBroker/storage/sql/Connection.cpp",
          "#include \"storage/sql/Connection.h\"\n#include \"base/Logger.h\"\n#include \"com/Bstr.h\"\n"
          "#include \"Statement.h\"\n#include \"../sql/Statement.h\"\n#include <base/Logger.h>\n"
          "#include <host/if.h>\n");
    // Has to exist for the angled cases below: without it an angled host/Module.h would pass as a
    // system header.
    Write("src/Main/SvcBroker/host/Module.h", "#pragma once\n");
    Write("src/Main/SvcBroker/storage/cache/Cache.h", "#include \"base/Logger.h\"\n");
    Write("src/Main/SvcBroker/host/Module.cpp",
          "#include \"storage/sql/Connection.h\"\n#include \"storage/cache/Cache.h\"\n");
    Write("tests/support/Fixture.h", "#include \"Other.h\"\n#include \"com/Bstr.h\"\n");
    // The clients: a tool and a benchmark see the platform, the program
    // below host, their own folder and the fixtures.
    Write("tools/CMakeLists.txt", "# not a source\n");
    Write("tools/zbctl/Ctl.h", "#pragma once\n");
    // Ctl.h is found beside main.cpp and zbctl/Ctl.h through the tools root, and both land in the
    // file's own folder. storage/sql passes because its rank 2 is below zbctl's 3.
    Write("tools/zbctl/main.cpp",
          "#include \"Ctl.h\"\n#include \"zbctl/Ctl.h\"\n#include \"storage/sql/Connection.h\"\n"
          "#include \"com/Bstr.h\"\n#include \"Fixture.h\"\n");
    Write("tools/devservice/Dev.cpp", "#include \"Fixture.h\"\n");
    Write("bench/Shared.h", "#pragma once\n");
    Write("bench/CacheBench.cpp", "#include \"Shared.h\"\n#include \"storage/cache/Cache.h\"\n");
  }
  void TearDown() override { fs::remove_all(m_repo); }

  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((m_repo / relative).parent_path());
    std::ofstream(m_repo / relative) << text;
  }
  std::vector<layers::Violation> Check() { return layers::CheckIncludes(m_repo, layers::ParseLayerOrder(kDocument)); }

  fs::path m_repo;
};

// The planted cases depend on this baseline: they expect exactly one violation, so the tree itself
// must cause none.
TEST_F(LayerCheckTest, IncludesThatFollowTheOrderPass) { EXPECT_TRUE(Check().empty()); }

TEST_F(LayerCheckTest, PlantedIncludesAgainstTheOrderAreReportedWithFileAndLine) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    const char* expected;
  } cases[] = {
      {"upward", "src/Main/SvcBroker/base/Bad.h", "#pragma once\n#include \"host/Module.h\"\n",
       "src/Main/SvcBroker/base/Bad.h:2: \"host/Module.h\" reaches upward from base to host"},
      {"across", "src/Main/SvcBroker/storage/cache/Bad.cpp", "#include \"storage/sql/Connection.h\"\n",
       "src/Main/SvcBroker/storage/cache/Bad.cpp:1: \"storage/sql/Connection.h\" reaches across from storage/cache to "
       "storage/sql"},
      {"platform upward", "src/Platform/win32/Bad.h", "#include \"com/Bstr.h\"\n",
       "src/Platform/win32/Bad.h:1: \"com/Bstr.h\" reaches upward from win32 to com"},
      {"platform to program", "src/Platform/com/Bad.cpp", "#include \"base/Logger.h\"\n",
       "src/Platform/com/Bad.cpp:1: \"base/Logger.h\" reaches program code from src/Platform/com"},
      {"fixture to program", "tests/support/Bad.h", "#include \"storage/sql/Connection.h\"\n",
       "tests/support/Bad.h:1: \"storage/sql/Connection.h\" reaches program code from tests/support"},
      {"unlisted folder named", "src/Main/SvcBroker/host/Bad.cpp", "#include \"storage/Old.h\"\n",
       "src/Main/SvcBroker/host/Bad.cpp:1: \"storage/Old.h\" names a folder missing from the layer order"},
      {"angled upward", "src/Main/SvcBroker/storage/sql/Bad.cpp", "#include <host/Module.h>\n",
       "src/Main/SvcBroker/storage/sql/Bad.cpp:1: <host/Module.h> reaches upward from storage/sql to host"},
      {"relative upward", "src/Main/SvcBroker/storage/sql/Bad.cpp", "#include \"../../host/Module.h\"\n",
       "src/Main/SvcBroker/storage/sql/Bad.cpp:1: \"../../host/Module.h\" reaches upward from storage/sql to host"},
      {"relative across", "src/Main/SvcBroker/storage/cache/Bad.cpp", "#include \"../sql/Statement.h\"\n",
       "src/Main/SvcBroker/storage/cache/Bad.cpp:1: \"../sql/Statement.h\" reaches across from storage/cache to "
       "storage/sql"},
      {"upward behind a dot-dot", "src/Main/SvcBroker/base/Bad.h", "#include \"base/../host/Module.h\"\n",
       "src/Main/SvcBroker/base/Bad.h:1: \"base/../host/Module.h\" reaches upward from base to host"},
      {"platform to program, relative", "src/Platform/com/Bad.cpp", "#include \"../../Main/SvcBroker/base/Logger.h\"\n",
       "src/Platform/com/Bad.cpp:1: \"../../Main/SvcBroker/base/Logger.h\" reaches program code from "
       "src/Platform/com"},
      {"fixture to program, angled", "tests/support/Bad.h", "#include <base/Logger.h>\n",
       "tests/support/Bad.h:1: <base/Logger.h> reaches program code from tests/support"},
      {"file in unlisted folder", "src/Main/SvcBroker/stores/Store.cpp", "#include \"base/Logger.h\"\n",
       "src/Main/SvcBroker/stores/Store.cpp:0: is in a folder missing from the layer order"},
      {"tool into host", "tools/zbctl/Bad.cpp", "#include \"host/Module.h\"\n",
       "tools/zbctl/Bad.cpp:1: \"host/Module.h\" reaches across from tools/zbctl to host"},
      {"tool into host, relative", "tools/zbctl/Bad.cpp", "#include \"../../src/Main/SvcBroker/host/Module.h\"\n",
       "tools/zbctl/Bad.cpp:1: \"../../src/Main/SvcBroker/host/Module.h\" reaches across from tools/zbctl to host"},
      {"benchmark into host", "bench/Bad.cpp", "#include <host/Module.h>\n",
       "bench/Bad.cpp:1: <host/Module.h> reaches across from bench to host"},
      {"tool across to another tool", "tools/zbctl/Bad.cpp", "#include \"../devservice/Dev.h\"\n",
       "tools/zbctl/Bad.cpp:1: \"../devservice/Dev.h\" reaches across from zbctl to devservice"},
      {"program into a tool", "src/Main/SvcBroker/host/Bad.cpp", "#include \"../../../../tools/zbctl/Ctl.h\"\n",
       "src/Main/SvcBroker/host/Bad.cpp:1: \"../../../../tools/zbctl/Ctl.h\" reaches tools code from "
       "src/Main/SvcBroker/host"},
      {"benchmark into a tool", "bench/Bad.cpp", "#include \"../tools/zbctl/Ctl.h\"\n",
       "bench/Bad.cpp:1: \"../tools/zbctl/Ctl.h\" reaches tools code from bench"},
      {"tool in unlisted folder", "tools/newtool/main.cpp", "int main() {}\n",
       "tools/newtool/main.cpp:0: is in a folder missing from the layer order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has run SetUp once before the body. Calling it again wipes the tree, so that
    // host/Bad.cpp from one case, for example, does not add a second violation to the next.
    SetUp();
    Write(c.file, c.text);
    const auto violations = Check();
    // Leaves the whole test at the first case that fails, and keeps front() from being called on
    // an empty list.
    ASSERT_EQ(violations.size(), 1u);
    const auto& v = violations.front();
    EXPECT_EQ(v.file + ":" + std::to_string(v.line) + ": " + v.message, c.expected);
  }
}

TEST(LayerOrderTest, MalformedOrMissingBlocksAreRefused) {
  // In turn: no block, a block without entries, a root followed by a word that is not a number,
  // and a root and rank without a folder.
  for (const char* document :
       {"no block here\n", "```layers\n```\n", "```layers\nsrc/Main base\n```\n", "```layers\nsrc/Main 1\n```\n"}) {
    SCOPED_TRACE(document);
    EXPECT_THROW(layers::ParseLayerOrder(document), std::runtime_error);
  }
}

}  // namespace
