// The store walk: the scan at start reads headers into the catalogue, the
// clear empties the store but for the client update package, and the ad
// file delete removes a file and its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "store_fixture.h"
#include "support/clients.h"

namespace {

using store_test::Header;
using store_test::StoreTest;

std::vector<std::string> SortedNames(const std::vector<AdCatalogueEntry>& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.emplace_back(row.name);
  std::sort(names.begin(), names.end());
  return names;
}

const AdCatalogueEntry* Find(const std::vector<AdCatalogueEntry>& rows, const std::string& name) {
  for (const auto& row : rows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

std::string Formatted(const char* format, const char* name, int high, int low) {
  char line[256];
  std::snprintf(line, sizeof line, format, name, high, low);
  return line;
}

TEST_F(StoreTest, ScanReadsPackagesAndAdsByTheirHeaders) {
  Put("ClnUpdatePak.dat", Header(2, 7, "", 40));  // 32 bytes suffice for a package
  Put("srvupdatepak.DAT", Header(1, 3, "", 32));
  Put("Spring.dat", Header(1, 0, "Spring"));
  Put("Old.dat", Header(4, 2, "Summer"));         // the header name decides
  Put("Short.dat", Header(5, 5, "Short", 40));    // shorter than an ad header
  Put("notes.txt", Header(0xFFFFFFFFu, 5, "Notes", 80));
  ASSERT_EQ(0u, AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 0));

  VersionPair cln{}, srv{};
  catalogue_.GetClnPakVersion(&cln);
  catalogue_.GetSrvPakVersion(&srv);
  EXPECT_EQ(2u, cln.high);
  EXPECT_EQ(7u, cln.low);
  EXPECT_EQ(1u, srv.high);
  EXPECT_EQ(3u, srv.low);

  const auto rows = Listing();
  EXPECT_EQ((std::vector<std::string>{"Notes", "Spring", "Summer"}), SortedNames(rows));
  ASSERT_NE(nullptr, Find(rows, "Summer"));
  EXPECT_EQ(4u, Find(rows, "Summer")->version.high);
  EXPECT_EQ(2u, Find(rows, "Summer")->version.low);
  EXPECT_EQ(3u, catalogue_.RowCount());

  const std::string log = drive_.ReadLog();
  EXPECT_EQ(1u, zads_test::CountOf(log, Formatted(MSG_SCAN_AD, "Spring", 1, 0)));
  EXPECT_EQ(1u, zads_test::CountOf(log, Formatted(MSG_SCAN_AD, "Notes", -1, 5)));
  EXPECT_EQ(0u, zads_test::CountOf(log, "Short"));
  char line[256];
  std::snprintf(line, sizeof line, MSG_SCAN_CLNPAK, 2, 7);
  EXPECT_EQ(1u, zads_test::CountOf(log, line));
  std::snprintf(line, sizeof line, MSG_SCAN_SRVPAK, 1, 3);
  EXPECT_EQ(1u, zads_test::CountOf(log, line));
  catalogue_.SetClnPakVersion({0, 0});
  catalogue_.SetSrvPakVersion({0, 0});
}

// An interrupted upload's temporary file was never committed: it gives no
// row and no scan line, whatever its header says.
TEST_F(StoreTest, ScanSkipsTheTemporaryFilesOfUploads) {
  Put("Spring.dat", Header(1, 0, "Spring"));
  Put("Spring~.dat", Header(2, 0, "Spring"));
  Put("Lost~.DAT", Header(3, 0, "Lost"));
  Put("ClnUpdatePak~.dat", Header(9, 9, "", 32));
  Put("Tilde~x.dat", Header(4, 0, "Tilde"));  // not a temporary file's name
  AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 0);
  const auto rows = Listing();
  EXPECT_EQ((std::vector<std::string>{"Spring", "Tilde"}), SortedNames(rows));
  ASSERT_NE(nullptr, Find(rows, "Spring"));
  EXPECT_EQ(1u, Find(rows, "Spring")->version.high);
  VersionPair cln{};
  catalogue_.GetClnPakVersion(&cln);
  EXPECT_EQ(0u, cln.high);
  const std::string log = drive_.ReadLog();
  EXPECT_EQ(1u, zads_test::CountOf(log, "Spring"));
  EXPECT_EQ(0u, zads_test::CountOf(log, "Lost"));
  EXPECT_EQ(0u, zads_test::CountOf(log, "~"));
}

// The catalogue hands header names to every café machine, which may use them
// as file names: a name the store would refuse is skipped with a line that
// says which file and why.
TEST_F(StoreTest, ScanSkipsHeaderNamesThatAreNotStoreNames) {
  struct Case {
    std::string header;
    const char* reason;
  } cases[] = {
      {"..\\..\\windows\\evil", "holds a byte no file name may hold"},
      {"a/b:c*?", "holds a byte no file name may hold"},
      {"\x81\x5c" "CON", "holds a byte no file name may hold"},
      {"CON", "is a device name"},
      {"conout$.txt", "is a device name"},
      {"..", "is a dot name"},
      {"", "is empty"},
      {"Back~", "holds a ~"},
      {"SPRING~1", "holds a ~"},  // a short name: it would open another file
      {"Half\x81", "ends inside a two-byte character"},
      {std::string(30, 'N') + "\x81\x81", "ends inside a two-byte character"},  // cut at 31
      // A row of a package's name would send every café machine to that
      // package's file.
      {"ClnUpdatePak", "is an update package's name"},
      {"srvUPDATEpak", "is an update package's name"},
  };
  Put("Good.dat", Header(1, 1, "Good"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    Put("Bad" + std::to_string(i) + ".dat", Header(2, 2, cases[i].header));
  }
  AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 0);
  EXPECT_EQ((std::vector<std::string>{"Good"}), SortedNames(Listing()));
  const std::string log = drive_.ReadLog();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].header);
    EXPECT_EQ(1u, zads_test::CountOf(log, "Store scan skipped Bad" + std::to_string(i) +
                                              ".dat: its header name " + cases[i].reason +
                                              "\n"));
  }
  EXPECT_EQ(1u, zads_test::CountOf(log, "[\260\346\261\276\272\305]")) << "one ad line";
}

TEST_F(StoreTest, ScanCutsAnUnterminatedNameAt31Characters) {
  const std::string longName(32, 'N');
  Put("Long.dat", Header(1, 1, longName));
  AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 0);
  const auto rows = Listing();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(std::string(31, 'N'), rows[0].name);
}

TEST_F(StoreTest, ScanOfAMissingFolderLeavesTheCatalogueEmpty) {
  AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 0);
  EXPECT_TRUE(Listing().empty());
  EXPECT_FALSE(StoreExists());
}

TEST_F(StoreTest, ClearKeepsOnlyTheClientPackageAndEmptiesTheCatalogue) {
  Put("ClnUpdatePak.dat", Header(2, 7, "", 32));
  Put("SrvUpdatePak.dat", Header(1, 3, "", 32));
  Put("Spring.dat", Header(1, 0, "Spring"));
  Put("Spring~.dat", Header(1, 0, "Spring"));
  Put("README", "no dot");
  catalogue_.SetAdVersion("Spring", {0, 1});
  catalogue_.SetSrvPakVersion({3, 1});
  // A downloading client of README is released so that the file can go.
  ClientContext* reader = RSM_AddClient(zads_test::TestClients(), 0x0300007F, 0x1234, PL_INVALID_SOCKET);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0u, FDM_OpenStoreFile(zads_test::TestStore(), "README", &reader->session.fileHandle));
  std::strcpy(reader->session.resourceName, "readme");

  EXPECT_EQ(0u, AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 1));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(zads_test::StoreDir())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"ClnUpdatePak.dat"}, left);
  EXPECT_TRUE(Listing().empty());
  EXPECT_EQ(0u, catalogue_.RowCount());
  EXPECT_EQ(0u, RSM_RegisteredCount(zads_test::TestClients()));
  VersionPair srv{};
  catalogue_.GetSrvPakVersion(&srv);
  EXPECT_EQ(3u, srv.low);
  catalogue_.SetSrvPakVersion({0, 0});
}

TEST_F(StoreTest, ClearLeavesAFileThatIsStillOpen) {
  Put("Spring.dat", Header(1, 0, "Spring"));
  PL_HANDLE upload = nullptr;
  ASSERT_EQ(0u, FDM_OpenUploadFile(zads_test::TestStore(), "Summer", store_test::kOwner, &upload));
  AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 1);
  EXPECT_FALSE(Exists("Spring.dat"));
  EXPECT_TRUE(Exists("Summer~.dat"));
  FDM_CloseFile(upload);
}

TEST_F(StoreTest, ClearWithoutAFolderChangesNothing) {
  catalogue_.SetAdVersion("Spring", {0, 1});
  EXPECT_EQ(0u, AVM_ProcessADSVersion(zads_test::TestStore(), &catalogue_, 1));
  EXPECT_EQ(1u, Listing().size());
  EXPECT_FALSE(StoreExists());
}

TEST_F(StoreTest, DeleteRemovesFileAndRowAndARowWithoutFile) {
  Put("Spring.dat", Header(1, 0, "Spring"));
  Put("Summer.dat", Header(1, 0, "Summer"));
  catalogue_.SetAdVersion("Spring", {0, 1});
  catalogue_.SetAdVersion("Autumn", {0, 1});
  EXPECT_EQ(0u, AVM_DeleteAdFile(zads_test::TestStore(), &catalogue_, "SPRING"));
  EXPECT_FALSE(Exists("Spring.dat"));
  EXPECT_EQ(0u, AVM_DeleteAdFile(zads_test::TestStore(), &catalogue_, "Autumn"));  // no file: the row goes all the same
  EXPECT_TRUE(Listing().empty());
  EXPECT_EQ(0u, AVM_DeleteAdFile(zads_test::TestStore(), &catalogue_, "Winter"));  // neither file nor row
  EXPECT_TRUE(Exists("Summer.dat"));
}

}  // namespace
