/*
 * Feeds hand-built entry points and structure tables to the SMBIOS parser and checks the boards it
 * finds or the error it raises. Both parameterized suites go through one helper, which parses the
 * entry point first and then walks the table with the result. Well-formed cases list the expected
 * serials in table order; malformed ones name a part of the expected message. Most malformed
 * inputs start from a good table and break one thing, with checksums mended where the parser would
 * otherwise stop at the wrong check. Two further tests look at the entry point's fields and at the
 * position of each board.
 */
#include "Smbios.h"
#include "SmbiosFixtures.h"

#include <gtest/gtest.h>

namespace orvane::boardinfo {
namespace {

using namespace fixture;
using Serials = std::vector<std::optional<std::string>>;

// Errors from either stage reach the caller as they are. A board without a serial still adds an
// entry, a null one, so the result has one item per board.
Serials parseSerials(const Tables& tables) {
    const smbios::EntryPoint entryPoint = smbios::parseEntryPoint(tables.entryPoint);
    Serials serials;
    for (const smbios::Baseboard& board : smbios::baseboards(entryPoint, tables.table))
        serials.push_back(board.serialNumber);
    return serials;
}

// Drops the last bytes. Erased, not resized: resize can grow the bytes, and under the sanitizers GCC warns
// that the size it would grow to is too large.
Bytes without(Bytes bytes, std::size_t trailing) {
    // The count must not exceed the size, or the iterator would lie before the beginning.
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(trailing), bytes.end());
    return bytes;
}

struct WellFormed {
    const char* name;
    Tables tables;
    // One entry per expected board; null means the board is there but has no serial, while an
    // empty list means no board at all.
    Serials serials;
};

void PrintTo(const WellFormed& tables, std::ostream* out) {
    *out << tables.name;
}

class SmbiosWellFormed : public testing::TestWithParam<WellFormed> {};

// Compares the whole list, so a missing board, an extra one or a changed order fails as well as a
// wrong serial.
TEST_P(SmbiosWellFormed, GivesEveryBaseboardInTableOrder) {
    EXPECT_EQ(parseSerials(GetParam().tables), GetParam().serials);
}

// For pairs that do not belong together, such as a wrong length or count; smbios2 and smbios3
// always derive the entry point from the table.
Tables withEntryPoint(Bytes entryPoint, Bytes table) {
    return {std::move(entryPoint), std::move(table)};
}

// In the padding case the board takes 49 bytes, so a length of 64 leaves 15 zero bytes, which end
// the walk quietly although the count says 9. A count of 0 leaves the length alone to bound the
// table. The serial's index is the byte at offset 7, so a structure of length 7 has none and one
// of length 8 just holds it. In the last case the string set opens with a NUL, yet the walk must
// go on to the double NUL after the x to find the next board at offset 12.
INSTANTIATE_TEST_SUITE_P(
    Tables, SmbiosWellFormed,
    testing::Values(
        WellFormed{"v2_one_board",
                   smbios2({bios(0), systemInfo(1), baseboard(2, "SN-0001"), endOfTable(3)}),
                   {"SN-0001"}},
        WellFormed{"v3_one_board",
                   smbios3({bios(0), systemInfo(1), baseboard(2, "SN-0001"), endOfTable(3)}),
                   {"SN-0001"}},
        WellFormed{"v2_two_boards",
                   smbios2({bios(0), baseboard(2, "A-1"), baseboard(3, "B-2"), endOfTable(4)}),
                   {"A-1", "B-2"}},
        WellFormed{
            "v3_null_serial_between_two",
            smbios3({baseboard(2, "A-1"), baseboard(3, std::nullopt), baseboard(4, "C-3"), endOfTable(5)}),
            {"A-1", std::nullopt, "C-3"}},
        WellFormed{
            "v2_null_serial", smbios2({bios(0), baseboard(2, std::nullopt), endOfTable(3)}), {std::nullopt}},
        WellFormed{"v2_no_baseboard", smbios2({bios(0), systemInfo(1), endOfTable(2)}), {}},
        // Behind a 32-bit entry point the count decides, so structures after the marker are still read.
        WellFormed{"v2_oem_structures_after_end_marker",
                   smbios2({baseboard(2, "A-1"), endOfTable(3), oem(4), baseboard(5, "B-2")}),
                   {"A-1", "B-2"}},
        // Behind a 64-bit one the marker ends the table: what follows is never read.
        WellFormed{"v3_stops_at_end_marker",
                   smbios3({baseboard(2, "A-1"), endOfTable(3), Bytes{0xFF, 0x01}}),
                   {"A-1"}},
        WellFormed{"v3_shorter_than_its_maximum",
                   smbios3({bios(0), baseboard(2, "SN-9"), endOfTable(3)}, 4096),
                   {"SN-9"}},
        // The kernel trims the table to the structures it found, dropping the marker when it never met one.
        WellFormed{"v3_trimmed_without_end_marker", smbios3({bios(0), baseboard(2, "SN-9")}, 100), {"SN-9"}},
        WellFormed{
            "v2_thirty_byte_entry_point",
            withEntryPoint(entryPoint2(static_cast<std::uint16_t>(baseboard(2, "SN-30").size()), 1, 30),
                           baseboard(2, "SN-30")),
            {"SN-30"}},
        WellFormed{"v2_count_reached_before_length",
                   withEntryPoint(entryPoint2(static_cast<std::uint16_t>(
                                                  concat({baseboard(2, "A-1"), baseboard(3, "B-2")}).size()),
                                              1),
                                  concat({baseboard(2, "A-1"), baseboard(3, "B-2")})),
                   {"A-1"}},
        WellFormed{"v2_zero_padding_after_overstated_count",
                   withEntryPoint(entryPoint2(64, 9), concat({baseboard(2, "A-1"), Bytes(20, 0)})),
                   {"A-1"}},
        WellFormed{"v2_no_count_bytes_past_length_ignored",
                   withEntryPoint(entryPoint2(static_cast<std::uint16_t>(baseboard(2, "A-1").size()), 0),
                                  concat({baseboard(2, "A-1"), Bytes{0x02, 0x01, 0xFF}})),
                   {"A-1"}},
        WellFormed{"type2_too_short_for_serial_field",
                   smbios2({structure(2, 2, {1, 2, 3}, {"Orvane", "OB-440", "1.0"}), endOfTable(3)}),
                   {std::nullopt}},
        WellFormed{"type2_just_long_enough",
                   smbios2({structure(2, 2, {0, 0, 0, 1}, {"S-8"}), endOfTable(3)}),
                   {"S-8"}},
        WellFormed{"lone_nul_before_strings_means_none",
                   smbios2({Bytes{2, 8, 2, 0, 0, 0, 0, 0, 0, 'x', 0, 0}, baseboard(3, "B-2")}),
                   {std::nullopt, "B-2"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Malformed {
    const char* name;
    Tables tables;
    // Only this part is searched for, so the text around it can change without breaking the case.
    const char* problem; // a part of the error text
};

void PrintTo(const Malformed& tables, std::ostream* out) {
    *out << tables.name;
}

class SmbiosMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(SmbiosMalformed, IsAFormatErrorThatSaysWhatIsWrong) {
    try {
        parseSerials(GetParam().tables);
        // Reached only if parsing succeeds. An exception of another type is not caught here, and
        // GoogleTest reports it as a failure.
        FAIL() << "no error for " << GetParam().name;
    } catch (const smbios::FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().problem), std::string::npos) << error.what();
    }
}

// XOR with a nonzero value always changes the byte, and a change in one byte always changes the
// sum modulo 256, so a checksum covering it no longer holds. The position must lie within the
// bytes.
Bytes corrupted(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x5A;
    return bytes;
}

// Mends the outer checksum after a deliberate change, so that the parser gets past it to the fault
// under test. It sums as many bytes as byte 5 declares, which must not be more than there are.
Bytes recheck2(Bytes bytes) {
    setChecksum(bytes, 0, bytes[5], 4);
    return bytes;
}

// Built anew on each call, so a case can alter its entry point without affecting the others.
Tables goodV2() {
    return smbios2({bios(0), baseboard(2, "SN-0001"), endOfTable(3)});
}
Tables goodV3() {
    return smbios3({bios(0), baseboard(2, "SN-0001"), endOfTable(3)});
}

// The offsets follow from the fixture sizes: a board with serial "A-1" takes 49 bytes, so the next
// structure starts at 0x0031. System information takes 30 bytes; without its last NUL the table
// ends at 49 + 29 = 78, or 0x004E. Byte 0x08 lies outside the "_DMI_" part and breaks the outer
// checksum alone, while 0x1E is the last byte the inner one covers, so mending the outer leaves
// just the inner wrong. The cases with a damaged anchor also have a wrong checksum, so they
// require the anchor to be checked first.
INSTANTIATE_TEST_SUITE_P(
    Tables, SmbiosMalformed,
    testing::Values(
        Malformed{"length_under_4", smbios2({baseboard(2, "A-1"), Bytes{1, 2, 5, 0, 0, 0}}),
                  "at offset 0x0031 (type 1, handle 0x0005) declares a length of 2, shorter than its 4-byte "
                  "header"},
        Malformed{"structure_past_the_end", smbios3({baseboard(2, "A-1"), Bytes{3, 0x40, 7, 0, 1, 2, 3}}, 64),
                  "declares a length of 64 and runs past the end of the table"},
        Malformed{"header_past_the_end", smbios2({baseboard(2, "A-1"), Bytes{1, 4}}),
                  "has only 2 bytes left in the table"},
        Malformed{"missing_double_nul", smbios2({baseboard(2, "A-1"), without(systemInfo(1), 1)}),
                  "runs past the end of the table at 0x004E without its closing double NUL"},
        Malformed{"string_index_past_last", smbios2({structure(2, 2, {1, 2, 3, 7}, {"a", "b", "c"})}),
                  "names string 7 as the board's serial number, but holds only 3 strings"},
        Malformed{"string_index_in_structure_without_strings", smbios3({structure(2, 2, {0, 0, 0, 1}, {})}),
                  "names string 1 as the board's serial number, but holds only 0 strings"},
        Malformed{"v2_bad_checksum", withEntryPoint(corrupted(goodV2().entryPoint, 0x08), goodV2().table),
                  "entry point checksum does not hold"},
        Malformed{"v2_bad_intermediate_checksum",
                  withEntryPoint(recheck2(corrupted(goodV2().entryPoint, 0x1E)), goodV2().table),
                  "\"_DMI_\" checksum does not hold"},
        Malformed{"v3_bad_checksum", withEntryPoint(corrupted(goodV3().entryPoint, 0x0C), goodV3().table),
                  "entry point checksum does not hold"},
        Malformed{"v2_entry_point_longer_than_read", withEntryPoint(without(goodV2().entryPoint, 11), {}),
                  "declares 31 bytes but only 20 were read"},
        Malformed{"v3_entry_point_longer_than_read", withEntryPoint(without(goodV3().entryPoint, 8), {}),
                  "declares 24 bytes but only 16 were read"},
        Malformed{"entry_point_without_length", withEntryPoint(Bytes{'_', 'S', 'M', '_', 0}, {}),
                  "only 5 bytes long, too short to hold its length"},
        Malformed{"v2_length_field_out_of_range",
                  withEntryPoint(recheck2([] {
                                     Bytes bytes = goodV2().entryPoint;
                                     // The checksum is then recomputed over these 16 bytes only,
                                     // so it holds for the declared length and the length itself
                                     // is the fault.
                                     bytes[5] = 0x10;
                                     return bytes;
                                 }()),
                                 goodV2().table),
                  "declares a length of 16 bytes; expected 30 to 32"},
        Malformed{"v2_missing_intermediate_anchor",
                  withEntryPoint(recheck2(corrupted(goodV2().entryPoint, 0x11)), goodV2().table),
                  "lacks its \"_DMI_\" anchor"},
        Malformed{"unknown_anchor", withEntryPoint(corrupted(goodV3().entryPoint, 3), goodV3().table),
                  "does not start with \"_SM_\" or \"_SM3_\""},
        Malformed{"empty_entry_point", withEntryPoint({}, {}), "does not start with"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmbiosEntryPoint, GivesVersionLengthAndCount) {
    // The two bytes of 0x1234 differ, so reading them in the wrong order would give 0x3412 and
    // fail. No table is needed, since parsing the entry point does not look at one.
    const smbios::EntryPoint v2 = smbios::parseEntryPoint(entryPoint2(0x1234, 42));
    EXPECT_FALSE(v2.is64Bit);
    EXPECT_EQ(v2.majorVersion, 2);
    EXPECT_EQ(v2.minorVersion, 8);
    EXPECT_EQ(v2.tableLength, 0x1234u);
    EXPECT_EQ(v2.structureCount, 42);

    // This length needs more than 16 bits; a reader that took only two bytes would get 0x2345.
    const smbios::EntryPoint v3 = smbios::parseEntryPoint(entryPoint3(0x00012345));
    EXPECT_TRUE(v3.is64Bit);
    EXPECT_EQ(v3.majorVersion, 3);
    EXPECT_EQ(v3.minorVersion, 2);
    EXPECT_EQ(v3.tableLength, 0x00012345u);
    // The 64-bit entry point has no structure count, and 0 stands for that.
    EXPECT_EQ(v3.structureCount, 0);
}

// The BIOS structure takes 52 bytes and the first board 49, so the boards start at offsets 52 and
// 101. The handles have two different bytes, which shows a swapped byte order.
TEST(SmbiosWalk, ReportsWhereEachBoardIs) {
    const Tables tables =
        smbios3({bios(0), baseboard(0x0201, "A-1"), baseboard(0x0202, "B-2"), endOfTable(3)});
    const auto boards = smbios::baseboards(smbios::parseEntryPoint(tables.entryPoint), tables.table);
    // Stops the test here on a wrong count, before the indexing below could go past the end.
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].offset, bios(0).size());
    EXPECT_EQ(boards[0].handle, 0x0201);
    EXPECT_EQ(boards[1].offset, bios(0).size() + baseboard(0x0201, "A-1").size());
    EXPECT_EQ(boards[1].handle, 0x0202);
}

} // namespace
} // namespace orvane::boardinfo
