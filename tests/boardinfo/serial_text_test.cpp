#include "BoardInfo.h"

#include <gtest/gtest.h>

namespace orvane::boardinfo {
namespace {

class FixedBoards final : public ManagementService {
public:
    explicit FixedBoards(std::vector<BaseBoard> boards) : boards_(std::move(boards)) {}
    // Returns a copy, so each request sees the same boards.
    std::vector<BaseBoard> instancesOfBaseBoard() override { return boards_; }

private:
    std::vector<BaseBoard> boards_;
};

struct SerialTextCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::optional<std::string>> serials;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
void PrintTo(const SerialTextCase& boards, std::ostream* out) {
    *out << boards.name;
}

class SerialText : public testing::TestWithParam<SerialTextCase> {};

TEST_P(SerialText, JoinsTheSerialsInOrderWithoutEmptyItems) {
    std::vector<BaseBoard> boards;
    for (const auto& serial : GetParam().serials)
        boards.push_back(BaseBoard{serial});
    FixedBoards service(boards);
    EXPECT_EQ(FindMBSerialNumber(service), GetParam().text);
    // Asking twice shows that no text carries over from one call to the next.
    EXPECT_EQ(FindMBSerialNumber(service), GetParam().text) << "a second request differs";
}

// Blank serials are dropped whole, without leaving a comma, but the others are not trimmed: " 12
// 34 " keeps its outer spaces too.
INSTANTIATE_TEST_SUITE_P(
    Boards, SerialText,
    testing::Values(SerialTextCase{"no_boards", {}, ""}, SerialTextCase{"one_board", {"MB-1"}, "MB-1"},
                    SerialTextCase{"null_serial", {std::nullopt}, ""},
                    SerialTextCase{"three_boards_one_null", {"MB-1", std::nullopt, "MB-3"}, "MB-1,MB-3"},
                    SerialTextCase{"leading_null", {std::nullopt, "MB-2"}, "MB-2"},
                    SerialTextCase{
                        "empty_and_blank_count_as_none", {"", "MB-2", "   ", "\t", "MB-5"}, "MB-2,MB-5"},
                    SerialTextCase{"inner_spaces_kept", {" 12 34 "}, " 12 34 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialTextErrors, ReachTheCallerUnchanged) {
    class Failing final : public ManagementService {
    public:
        std::vector<BaseBoard> instancesOfBaseBoard() override { throw BoardInfoError("tables unreadable"); }
    } service;
    // The inner catch checks the message and rethrows, so that EXPECT_THROW can check the type; it
    // also fails if nothing is thrown.
    EXPECT_THROW(
        {
            try {
                FindMBSerialNumber(service);
            } catch (const BoardInfoError& error) {
                EXPECT_STREQ(error.what(), "tables unreadable");
                throw;
            }
        },
        BoardInfoError);
}

} // namespace
} // namespace orvane::boardinfo
