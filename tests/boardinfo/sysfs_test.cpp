/*
 * Runs the board query on a sysfs tree built for each test instead of the machine's own, and
 * checks the serials found and the error texts. A test puts raw SMBIOS tables, the decoded serial
 * file or neither into a SysfsTree, then reads it back in one of two ways. The helper serials()
 * lists one optional serial per board, while FindMBSerialNumber() on a bound service gives the
 * serials as one comma-separated text. Failures go through errorText(), which turns a
 * BoardInfoError into its message.
 */
#include "BoardInfo.h"
#include "SysfsFixture.h"
#include "SysfsManagementService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::boardinfo {
namespace {

using namespace fixture;
using testing::HasSubstr;

// Makes a new service for each call, so nothing carries over between two calls on the same root. A
// board without a serial keeps its place in the list as nullopt.
std::vector<std::optional<std::string>> serials(const std::filesystem::path& root) {
    SysfsManagementService service(root);
    std::vector<std::optional<std::string>> serials;
    for (const BaseBoard& board : service.instancesOfBaseBoard())
        serials.push_back(board.serialNumber);
    return serials;
}

std::string errorText(const std::filesystem::path& root) {
    try {
        // The returned list is dropped: the call is made for what it throws, be it from the
        // constructor or from the query.
        serials(root);
    } catch (const BoardInfoError& error) {
        return error.what();
    }
    // ADD_FAILURE marks the test as failed but goes on. FAIL() returns without a value and so does
    // not compile in a function that returns a string.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(SysfsBoards, ReadsTheRawTablesBeforeTheDecodedSerial) {
    SysfsTree tree;
    // The board without a serial shows how the two readings differ: it is nullopt in the list but
    // leaves no gap in the joined text, which is "MB-1,MB-3" and not "MB-1,,MB-3".
    tree.writeTables(smbios3(
        {bios(0), baseboard(2, "MB-1"), baseboard(3, std::nullopt), baseboard(4, "MB-3"), endOfTable(5)},
        512));
    // Had the query used this file, the list would hold a single board; three entries prove that
    // the raw tables won.
    tree.write(tree.serialFile(), std::string("MB-1\n"));
    EXPECT_EQ(serials(tree.root()), (std::vector<std::optional<std::string>>{"MB-1", std::nullopt, "MB-3"}));
    auto service = bindManagementService(tree.root());
    EXPECT_EQ(FindMBSerialNumber(*service), "MB-1,MB-3");
}

TEST(SysfsBoards, FallsBackToTheDecodedSerialWithoutRawTables) {
    SysfsTree tree;
    tree.write(tree.serialFile(), std::string("Board Serial 7\n"));
    EXPECT_EQ(serials(tree.root()), (std::vector<std::optional<std::string>>{"Board Serial 7"}));
    // The kernel prints a board without a serial as an empty line.
    tree.write(tree.serialFile(), std::string("\n"));
    EXPECT_EQ(serials(tree.root()), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(SysfsBoards, NoSmbiosAtAllMeansNoBoardsAndAnEmptyText) {
    SysfsTree tree;
    std::filesystem::create_directories(tree.root() / "firmware/dmi/tables"); // present but empty
    std::filesystem::create_directories(tree.root() / "class/dmi/id");
    EXPECT_TRUE(serials(tree.root()).empty());
    auto service = bindManagementService(tree.root());
    EXPECT_EQ(FindMBSerialNumber(*service), "");
}

TEST(SysfsBoards, EveryRequestReadsTheTablesAfresh) {
    SysfsTree tree;
    tree.writeTables(smbios2({baseboard(2, "OLD-1"), endOfTable(3)}));
    auto service = bindManagementService(tree.root());
    EXPECT_EQ(FindMBSerialNumber(*service), "OLD-1");
    EXPECT_EQ(FindMBSerialNumber(*service), "OLD-1");
    // The service stays the same while the files under it change, so an answer kept from the
    // earlier calls would show here as "OLD-1".
    tree.writeTables(smbios2({baseboard(2, "NEW-1"), baseboard(3, "NEW-2"), endOfTable(4)}));
    EXPECT_EQ(FindMBSerialNumber(*service), "NEW-1,NEW-2");
}

TEST(SysfsBoards, CorruptTablesAreAnErrorNamingTheFile) {
    SysfsTree tree;
    Tables tables = smbios2({baseboard(2, "MB-1"), endOfTable(3)});
    // Flipping one bit changes the sum of the entry point's bytes, so the checksum can no longer
    // come out right.
    tables.entryPoint[0x08] ^= 1;
    tree.writeTables(tables);
    EXPECT_EQ(errorText(tree.root()),
              "The SMBIOS data in " + tree.entryPointFile().string() +
                  " is corrupt: SMBIOS 2 (\"_SM_\") entry point checksum does not hold.");

    // Starts again from good tables: with the entry point still broken, its error would hide the
    // one in the table.
    tables = smbios2({baseboard(2, "MB-1"), endOfTable(3)});
    tables.table[1] = 2; // the baseboard's length
    tree.writeTables(tables);
    const std::string text = errorText(tree.root());
    EXPECT_THAT(text, HasSubstr("The SMBIOS data in " + tree.tableFile().string() + " is corrupt: "));
    EXPECT_THAT(text, HasSubstr("shorter than its 4-byte header"));
}

TEST(SysfsBoards, HalfOfTheTablesIsAnError) {
    SysfsTree tree;
    tree.write(tree.entryPointFile(), entryPoint3(100));
    EXPECT_THAT(errorText(tree.root()), HasSubstr(tree.tableFile().string() + " does not"));
}

TEST(SysfsBoards, AMissingRootIsAnError) {
    SysfsTree tree;
    EXPECT_EQ(errorText(tree.root() / "missing"), "Cannot read the board information: the sysfs root " +
                                                      (tree.root() / "missing").string() +
                                                      " does not exist.");
    tree.write(tree.root() / "file", std::string("x"));
    EXPECT_THAT(errorText(tree.root() / "file"), HasSubstr("is not a directory."));
}

TEST(SysfsBoards, AnUnreadableTableIsAnErrorThatSaysWhatToDo) {
    SysfsTree tree;
    tree.writeTables(smbios3({baseboard(2, "MB-1"), endOfTable(3)}));
    std::filesystem::permissions(tree.tableFile(), std::filesystem::perms::none);
    // Trying to open the file is surer than asking for the user id, since a capability can also
    // let a process past the mode bits.
    const int probe = ::open(tree.tableFile().c_str(), O_RDONLY);
    if (probe >= 0) {
        ::close(probe);
        GTEST_SKIP() << "this process reads files of mode 000 (root or CAP_DAC_OVERRIDE); "
                        "OrvaneSerial.UnreadableTablesAsAnUnprivilegedUser covers this case as user nobody";
    }
    EXPECT_EQ(errorText(tree.root()),
              "Cannot read " + tree.tableFile().string() +
                  ": Permission denied. The firmware tables are readable by root only: "
                  "run as root, or grant this user read access to " +
                  tree.tableFile().string() + ".");
}

TEST(SysfsBoards, AnUnreadableDecodedSerialIsAnError) {
    SysfsTree tree;
    // Linux lets a directory be opened for reading and fails the read itself, so this covers an
    // error that comes after a successful open.
    std::filesystem::create_directories(tree.serialFile()); // a directory where the file should be
    EXPECT_THAT(errorText(tree.root()),
                HasSubstr("Cannot read " + tree.serialFile().string() + ": Is a directory."));
}

} // namespace
} // namespace orvane::boardinfo
