#ifndef VELACORE_COMMON_REGFILE_H
#define VELACORE_COMMON_REGFILE_H

// A reader of registry export files (.reg text, "Windows Registry Editor Version 5.00"), used by
// the POSIX registry. A pure function of the bytes, so that any input can be thrown at it.

#include <cstddef>
#include <string>

namespace Corvane::Wexel::Vela::RegFile {

// Looks up the string value `valueName` (empty: the default value "@") in the section
// `[keyPath]` of the file held in `bytes`; `keyPath` is the full key, root included
// ("HKEY_CURRENT_USER\Software\Example"). Key paths and value names match without regard to
// ASCII case. A key given in several sections holds the values of all of them; a value given
// twice holds the later text, and one deleted ("Name"=-) reads as missing.
//
// The file is UTF-8 (an optional byte-order mark is skipped) or UTF-16LE with a byte-order mark;
// lines end in CRLF or LF. On success `out` receives the text as UTF-8 and the result is true.
// A missing key or value, a value of another type (dword:, hex:...), a value with a NUL in its
// text, or a file that does not parse as a whole gives false and leaves `out` unchanged. Needs
// no copy of a UTF-8 file (a UTF-16 file is decoded once). Never throws but for memory
// exhaustion.
bool FindValue(const char* bytes, std::size_t size, const std::string& keyPath,
               const std::string& valueName, std::string& out);

}  // namespace Corvane::Wexel::Vela::RegFile

#endif
