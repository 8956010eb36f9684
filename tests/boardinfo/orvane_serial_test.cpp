/*
 * Runs the built command-line tool as a separate process against a fixture tree and checks its
 * exit status, standard output and standard error. Each test writes the tables it needs, builds a
 * shell command line with every path quoted, and passes it to the runner, which captures the
 * output in files beside the sysfs root. The expected statuses are 0 for success, 1 for tables
 * that cannot be read or parsed, and 2 for wrong usage. Tests that need special privileges first
 * probe for them with a harmless command and skip if it fails.
 */
#include "SysfsFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

namespace orvane::boardinfo {
namespace {

using namespace fixture;
using testing::HasSubstr;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inside single quotes the shell takes each character literally except the quote itself, so that
// one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs a shell command line with its output captured in files beside the fixture.
Outcome run(const SysfsTree& tree, const std::string& command) {
    const auto out = tree.dir() / "stdout";
    const auto err = tree.dir() / "stderr";
    // The redirections stand outside the command and bind to its last simple command, so a
    // compound command has to be wrapped in sh -c to be captured whole. They truncate both files,
    // so a probe leaves nothing behind for the next run.
    const int raw =
        std::system((command + " >" + quoted(out.string()) + " 2>" + quoted(err.string())).c_str());
    Outcome result;
    // -1 stands for a shell that did not exit normally; no exit code can equal it.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

std::string serialCommand(const std::vector<std::string>& arguments) {
    std::string command = quoted(ORVANE_SERIAL_BINARY);
    for (const std::string& argument : arguments)
        command += " " + quoted(argument);
    return command;
}

TEST(OrvaneSerial, PrintsTheSerialTextOfTheBoards) {
    SysfsTree tree;
    tree.writeTables(smbios2({bios(0), baseboard(2, "MB-1"), baseboard(3, "MB-2"), endOfTable(4)}));
    const Outcome result = run(tree, serialCommand({tree.root().string()}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "MB-1,MB-2\n");
    EXPECT_EQ(result.err, "");
}

TEST(OrvaneSerial, PrintsAnEmptyLineWithoutSmbios) {
    SysfsTree tree;
    // Nothing was written, so the root is an empty directory: missing tables count as no boards,
    // not as an error.
    const Outcome result = run(tree, serialCommand({tree.root().string()}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\n");
}

TEST(OrvaneSerial, ReportsCorruptTablesOnStandardError) {
    SysfsTree tree;
    // The board takes 50 bytes and the end marker 6. Cutting 8 of the 56 removes the marker and
    // the board's last two NULs, so the set of the structure at offset 0 never closes.
    Tables tables = smbios3({baseboard(2, "MB-1"), endOfTable(3)});
    tables.table.resize(tables.table.size() - 8); // cut into the string set
    tree.writeTables(tables);
    const Outcome result = run(tree, serialCommand({tree.root().string()}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr("orvane-serial: The SMBIOS data in " + tree.tableFile().string() +
                                      " is corrupt: the string set of the structure at offset 0x0000"));
}

// Without an argument the tool reads the real /sys; a private mount namespace puts the fixture there.
TEST(OrvaneSerial, ReadsSysByDefault) {
    SysfsTree tree;
    tree.writeTables(smbios3({bios(0), baseboard(2, "REAL-PATH-1"), endOfTable(3)}, 256));
    if (run(tree, "unshare -m true").status != 0)
        GTEST_SKIP() << "cannot create a mount namespace here (needs root or CAP_SYS_ADMIN)";
    // The && keeps the tool from reading the machine's own /sys when the mount fails. The mount is
    // gone once the namespace's last process exits.
    const std::string inside =
        "mount --bind " + quoted(tree.root().string()) + " /sys && exec " + quoted(ORVANE_SERIAL_BINARY);
    const Outcome result = run(tree, "unshare -m sh -c " + quoted(inside));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "REAL-PATH-1\n");
}

TEST(OrvaneSerial, RejectsExtraArguments) {
    SysfsTree tree;
    const Outcome result = run(tree, serialCommand({"/sys", "more"}));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr("usage: orvane-serial [SYSFS_ROOT]"));
}

// The tables are readable by root only, so a normal user's query fails; it must say why and what to do.
TEST(OrvaneSerial, UnreadableTablesAsAnUnprivilegedUser) {
    SysfsTree tree;
    tree.writeTables(smbios3({baseboard(2, "MB-1"), endOfTable(3)}));
    // Mode 000 refuses even the file's owner, so the test also works when an ordinary user runs
    // it; only root needs the switch below.
    std::filesystem::permissions(tree.tableFile(), std::filesystem::perms::none);
    // A copy beside the fixture, so the user needs no access to the build tree.
    const auto binary = tree.dir() / "orvane-serial";
    std::filesystem::copy_file(ORVANE_SERIAL_BINARY, binary);
    std::string prefix;
    if (::geteuid() == 0) {
        prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all -- ";
        if (run(tree, prefix + "true").status != 0)
            GTEST_SKIP() << "running as root and cannot switch to user nobody with setpriv; "
                            "root reads files of mode 000, so this case cannot be shown here";
    }
    // The outer shell opens the output files before setpriv changes the user, so nobody needs no
    // write access to the directory.
    const Outcome result = run(tree, prefix + quoted(binary.string()) + " " + quoted(tree.root().string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "orvane-serial: Cannot read " + tree.tableFile().string() +
                  ": Permission denied. The firmware tables are readable by root only: run as root, "
                  "or grant this user read access to " +
                  tree.tableFile().string() + ".\n");
}

} // namespace
} // namespace orvane::boardinfo
