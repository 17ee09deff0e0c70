// The text helpers of the CGI client: Base64, GetValue, SplitText, DecimalValue and the bounded
// reading of login fields.
#include "http/cgi_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/login_text.h"
#include "login_fixture.h"

namespace {

// One input byte left over gives two "=" and two bytes give one. The last row reaches both ends of
// the alphabet: FF FE 00 splits into the six-bit values 63, 63, 56 and 0, which are "//4A". Its
// explicit length keeps the NUL in the input.
TEST(CgiText, Base64Encode) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"admin:", "YWRtaW46"},
        {"admin:secret", "YWUkaM59x0YpbvG0"},
        {std::string("\xff\xfe\x00", 3), "//4A"},  // the last two characters of the alphabet
    };
    // The string form and the pointer form must agree, also for input with bytes above 127 or a
    // NUL.
    for (const Case& c : cases) {
        EXPECT_EQ(http::Base64Encode(c.in), c.out) << c.in;
        EXPECT_EQ(http::Base64Encode(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()),
                  c.out);
    }
    // A null pointer gives an empty text even with a length that is not zero, so the length alone
    // must not start a read.
    EXPECT_EQ(http::Base64Encode(nullptr, 4), "");
}

// The key is plain text to search for and includes its "=". The value runs from there to the next
// line feed or to the end of the text. A missing key and an empty value both give "", so a caller
// cannot tell them apart.
TEST(CgiText, GetValue) {
    struct Case {
        std::string text;
        std::string key;
        std::string value;
    };
    // In the row with "k=v\r\nnext" the carriage return stays in the value. Callers must cope with
    // it, as DecimalValue does when it reads " 30\r" as 30.
    const std::vector<Case> cases = {
        {"a=1\nb=2", "b=", "2"},
        {"a=1\nb=2", "c=", ""},
        {"a=1\nb=2", "a=", "1"},
        {"a=1\na=2\n", "a=", "1"},                  // the first occurrence
        {"xnetip=1.2.3.4\n", "netip=", "1.2.3.4"},  // found anywhere, also inside a word
        {"k=\n", "k=", ""},
        {"k=v\r\nnext", "k=", "v\r"},  // only a line feed ends a value
        {"k=no line feed", "k=", "no line feed"},
        {"", "k=", ""},
        {"k=", "k=", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(http::GetValue(c.text, c.key), c.value) << c.text;
}

// Empty pieces are dropped, so delimiters at the start, at the end or next to each other leave no
// trace, and a piece's index is not its field position. An empty delimiter returns the text whole,
// and a partial one such as "<br" without ">" is ordinary text.
TEST(CgiText, SplitText) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string delimiter;
        Pieces pieces;
    };
    const std::vector<Case> cases = {
        {"x<br><br>y", "<br>", {"x", "y"}},
        {"", "<br>", {}},
        {"<br><br>", "<br>", {}},
        {"<br>a<br>", "<br>", {"a"}},
        {"abc", "<br>", {"abc"}},
        {"a<br>b<br>c", "<br>", {"a", "b", "c"}},
        {"a<brb", "<br>", {"a<brb"}},
        {"a;b;;c;", ";", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(http::SplitText(c.text, c.delimiter), c.pieces) << c.text;
}

// Leading blanks and a sign are accepted, and reading stops at the first other character, so
// "12x34" is 12. Text without a number gives 0, the same as a real zero. Values out of range stop
// at the int32_t limits and do not wrap to a wrong number.
TEST(CgiText, DecimalValue) {
    struct Case {
        std::string text;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"25", 25},
        {" 30\r", 30},
        {"-7", -7},
        {"+8", 8},
        {"", 0},
        {"abc", 0},
        {"12x34", 12},
        {"1920", 1920},
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(http::DecimalValue(c.text), c.value) << c.text;
}

// The result ends at the NUL or at the given length, whichever comes first. With length 2 the NUL
// at index 3 is not reached and the text is "20".
TEST(CgiText, AsTextStopsAtTheFirstNul) {
    const char data[] = {'2', '0', '0', '\0', 'O', 'K'};
    EXPECT_EQ(http::AsText(data, sizeof data), "200");
    EXPECT_EQ(http::AsText(data, 2), "20");
    EXPECT_EQ(http::AsText(nullptr, 5), "");
}

TEST(LoginText, FieldsAreReadWithTheirWidthAsTheBound) {
    DeviceLoginInfo login = http_test::MakeLogin("", 80, "", "");
    // Every text field full, without a NUL, and the bytes after each field recognisable.
    std::memset(login.host, 'h', sizeof login.host);
    // Any of the four bytes is the letter A, in whatever byte order. A host read past its 128
    // bytes would pick it up and no longer equal 128 times h.
    login.port = 0x41414141;
    std::memset(login.user, 'u', sizeof login.user);
    std::memset(login.password, 'p', sizeof login.password);
    login.window = 0x42424242;
    http::LoginText text = http::LoginText::From(login);
    EXPECT_EQ(text.host, std::string(128, 'h'));
    EXPECT_EQ(text.user, std::string(32, 'u'));
    EXPECT_EQ(text.password, std::string(32, 'p'));

    // The port field is signed 16-bit; ports above 32767 are read as the port they name.
    for (int port : {80, 32767, 32768, 50000, 65535}) {
        // The two casts do what a caller does who stores a large port in the signed field. 50000
        // becomes -15536 there, and From has to turn it back into 50000. A plain widening would
        // give the negative number.
        login.httpPort = static_cast<int16_t>(static_cast<uint16_t>(port));
        EXPECT_EQ(http::LoginText::From(login).httpPort, port);
    }

    // The array form takes the width from the type, while the pointer form is told it. With a
    // width of 1 the text ends at the bound, before the NUL is looked at.
    const char field[4] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(http::FieldText(field), "a");
    EXPECT_EQ(http::FieldText(field, 1), "a");
    EXPECT_EQ(http::FieldText(nullptr, 4), "");
}

}  // namespace
