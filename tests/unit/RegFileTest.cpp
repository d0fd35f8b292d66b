// The .reg text reader: one exported file, read in each encoding and line-end style regedit
// may write, and files that must read as holding nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/RegFile.h"

namespace {

namespace RegFile = Corvane::Wexel::Vela::RegFile;

const char kExport[] = R"(Windows Registry Editor Version 5.00

; exported for the tests
[HKEY_CURRENT_USER\Software\Example]
@="default text"
"InstallDir"="C:\\Program Files\\Example\\"
"Quoted"="say \"hi\" \\\""
"Count"=dword:00000010
"Blob"=hex:01,02,03,\
  04,05,06
"Expand"=hex(2):25,00,00,00
"Empty"=""
"Twice"="first"
"Name"="Müller ✓ 😀"

[HKEY_CURRENT_USER\Software\Example\Sub]
"Sub"="below"

   ; an indented comment, then blank lines with blanks in them
  	
[HKEY_CURRENT_USER\Software\Other]
"InstallDir"="other"

[-HKEY_CURRENT_USER\Software\Removed]

[hkey_current_user\software\EXAMPLE]
"Later"="second section"
"Twice"="second"
"Gone"="x"
"Gone"=-
"Replaced"="text"
"Replaced"=dword:00000001
)";

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// UTF-8 to UTF-16LE with a byte-order mark, as regedit writes its exports.
std::string AsUtf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += 1 + extra;
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// The value read, or nullopt when FindValue says not found (and then `out` must be unchanged).
std::optional<std::string> Find(const std::string& file, const std::string& key,
                                const std::string& name) {
    std::string out = "untouched";
    if (!RegFile::FindValue(file.data(), file.size(), key, name, out)) {
        EXPECT_EQ("untouched", out);
        return std::nullopt;
    }
    return out;
}

const std::string kKey = R"(HKEY_CURRENT_USER\Software\Example)";

TEST(RegFileTest, ReadsStringValuesInEveryEncoding) {
    struct Case {
        std::string key;
        std::string name;
        std::optional<std::string> value;
    } cases[] = {
        {kKey, "", "default text"},
        {kKey, "InstallDir", R"(C:\Program Files\Example\)"},
        {R"(HKEY_CURRENT_USER\SOFTWARE\example)", "installdir", R"(C:\Program Files\Example\)"},
        {kKey, "Quoted", R"(say "hi" \")"},
        {kKey, "Empty", ""},
        {kKey, "Name", "Müller ✓ 😀"},
        // Values of other types read as missing, and hex continuation lines are skipped.
        {kKey, "Count", std::nullopt},
        {kKey, "Blob", std::nullopt},
        {kKey, "Expand", std::nullopt},
        // A key given twice holds both sections; the later text of a value wins, and a
        // deletion or a value of another type hides an earlier string.
        {kKey, "Later", "second section"},
        {kKey, "Twice", "second"},
        {kKey, "Gone", std::nullopt},
        {kKey, "Replaced", std::nullopt},
        // Sections match whole keys only.
        {kKey, "Sub", std::nullopt},
        {kKey + R"(\Sub)", "Sub", "below"},
        {R"(HKEY_CURRENT_USER\Software)", "InstallDir", std::nullopt},
        {R"(HKEY_CURRENT_USER\Software\Other)", "InstallDir", "other"},
        {R"(HKEY_CURRENT_USER\Software\Removed)", "", std::nullopt},
        {R"(-HKEY_CURRENT_USER\Software\Removed)", "", std::nullopt},
        {R"(HKEY_LOCAL_MACHINE\Software\Example)", "InstallDir", std::nullopt},
        {kKey, "Missing", std::nullopt},
    };
    const std::string lf = kExport;
    const struct {
        const char* label;
        std::string file;
    } files[] = {
        {"LF", lf},
        {"CRLF", WithCrLf(lf)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + lf},
        {"UTF-16LE", AsUtf16(WithCrLf(lf))},
    };
    for (const auto& file : files) {
        for (const Case& c : cases) {
            EXPECT_EQ(c.value, Find(file.file, c.key, c.name))
                << file.label << ": [" << c.key << "] \"" << c.name << "\"";
        }
    }
}

TEST(RegFileTest, FileThatDoesNotParseHoldsNothing) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    const std::string good = "[HKEY_CURRENT_USER\\K]\n\"V\"=\"x\"\n";
    ASSERT_EQ("x", Find(header + good, "HKEY_CURRENT_USER\\K", "V"));
    const struct {
        const char* label;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"no header", good},
        {"older header", "REGEDIT4\n" + good},
        {"misspelt header", "Windows Registry Editor Version 5.0\n" + good},
        {"blank line before the header", "\n" + header + good},
        {"value before any section", header + "\"V\"=\"x\"\n" + good},
        {"unterminated string", header + good + "\"W\"=\"open\n"},
        {"unterminated name", header + good + "\"W=\"x\"\n"},
        {"single backslash", header + good + "\"W\"=\"C:\\Program\"\n"},
        {"garbage line", header + good + "garbage\n"},
        {"section not closed", header + good + "[HKEY_CURRENT_USER\\L\n"},
        {"no equals sign", header + good + "\"W\" \"x\"\n"},
        {"text after the value", header + good + "\"W\"=\"x\" y\n"},
        {"unknown type", header + good + "\"W\"=qword:1\n"},
        {"hex type without digits", header + good + "\"W\"=hex():00\n"},
        {"file ends in a continuation", header + good + "\"W\"=hex:01,\\\n"},
        {"odd UTF-16 length", AsUtf16(header + good) + "A"},
        {"lone low surrogate", AsUtf16(header + good) + std::string("\x00\xDC", 2)},
        {"cut surrogate pair", AsUtf16(header + good) + std::string("\x3D\xD8", 2)},
    };
    // A NUL inside a value: the value is not read (its text would end early for C callers).
    const std::string nul =
        header + "[HKEY_CURRENT_USER\\K]\n\"V\"=\"/usr/bin/id" + std::string(1, '\0') + "x\"\n";
    EXPECT_EQ(std::nullopt, Find(nul, "HKEY_CURRENT_USER\\K", "V"));
    EXPECT_EQ(std::nullopt, Find(AsUtf16(nul), "HKEY_CURRENT_USER\\K", "V"));
    for (const auto& c : cases) {
        EXPECT_EQ(std::nullopt, Find(c.file, "HKEY_CURRENT_USER\\K", "V")) << c.label;
    }
    std::string out = "untouched";
    EXPECT_FALSE(RegFile::FindValue(nullptr, 0, "HKEY_CURRENT_USER\\K", "V", out));
}

TEST(RegFileTest, EveryCutOfAnExportIsReadSafely) {
    for (const std::string& file : {std::string(kExport), AsUtf16(WithCrLf(kExport))}) {
        for (std::size_t size = 0; size <= file.size(); ++size) {
            std::string out;
            // A block of exactly the bytes given, so that ASan sees any read past the cut.
            const std::vector<char> cut(file.begin(), file.begin() + static_cast<long>(size));
            RegFile::FindValue(cut.data(), cut.size(), kKey, "InstallDir", out);
        }
    }
}

}  // namespace
