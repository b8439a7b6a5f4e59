/*
 * Checks the composed text for plain, spaced and quoted paths, then a full write, read back and
 * removal on disk. The second test works on the real path from GetPath, so XDG_DATA_HOME must be
 * set when it runs.
 */
#include "res/BusActivationFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(BusActivationFile, ExecQuotesThePathSoSpacesAndQuotesSurvive) {
  struct Row {
    const char* path;
    const char* exec;
  } rows[] = {
      {"/opt/zb/zbsvcbroker", "Exec='/opt/zb/zbsvcbroker'\n"},
      {"/home/a b/zbsvcbroker", "Exec='/home/a b/zbsvcbroker'\n"},
      {"/home/o'neil/$HOME/zbsvcbroker", "Exec='/home/o'\\''neil/$HOME/zbsvcbroker'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string text = CBusActivationFile::Compose(row.path);
    EXPECT_EQ(text, std::string("[D-BUS Service]\nName=org.zembla.SvcBroker\n") + row.exec);
  }
}

TEST(BusActivationFile, WriteCreatesTheServicesFolderAndRemoveIsRepeatable) {
  const std::string path = CBusActivationFile::GetPath();
  // A wrong path ends the test here, before anything is written or deleted there.
  ASSERT_EQ(path, std::string(std::getenv("XDG_DATA_HOME")) + "/dbus-1/services/org.zembla.SvcBroker.service");

  ASSERT_EQ(CBusActivationFile::Write("/usr/bin/zbsvcbroker"), S_OK);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), CBusActivationFile::Compose("/usr/bin/zbsvcbroker"));

  EXPECT_EQ(CBusActivationFile::Remove(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The file is gone by now, so this call takes the ENOENT branch, which counts as success.
  EXPECT_EQ(CBusActivationFile::Remove(), S_OK);
}

}  // namespace
