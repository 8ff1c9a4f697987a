// Text as Python 3.11 sees it: valid UTF-8 in std::string, code points for
// lengths and positions, Python's white space, ICU case mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyc {

// --- UTF-8 -----------------------------------------------------------------
bool valid_utf8(std::string_view bytes) noexcept;
// Invalid sequences become U+FFFD (one per maximal invalid subpart, as
// Python's bytes.decode('utf-8', 'replace')).
std::string sanitize_utf8(std::string_view bytes);
// Both expect valid input (to_u32 replaces invalid bytes with U+FFFD).
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);
// The code point starting at byte `i`, advancing `i` past it; an invalid
// sequence gives U+FFFD and advances past its maximal invalid subpart.
char32_t next_cp(std::string_view utf8, std::size_t& i) noexcept;
std::size_t cp_len(std::string_view utf8) noexcept;                       // len(s)
std::string cp_prefix(std::string_view utf8, std::size_t n);              // s[:n]
std::string cp_slice(std::string_view utf8, std::ptrdiff_t a, std::ptrdiff_t b);  // s[a:b]
// Byte offset of code point index `cp` (clamped to the end).
std::size_t cp_to_byte(std::string_view utf8, std::size_t cp) noexcept;
// Code point index of byte offset `byte` (which must be at a boundary).
std::size_t byte_to_cp(std::string_view utf8, std::size_t byte) noexcept;

// --- white space -----------------------------------------------------------
bool is_space(char32_t c) noexcept;  // str.isspace() of one code point (29 code points)
std::string strip(std::string_view s);
// The same as a view of `s`, for a text that is only read.
std::string_view strip_view(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// s.strip(set): `set` is a set of code points, not a suffix.
std::string strip_chars(std::string_view s, std::string_view set);
std::string lstrip_chars(std::string_view s, std::string_view set);
std::string rstrip_chars(std::string_view s, std::string_view set);
std::vector<std::string> split(std::string_view s, int maxsplit = -1);                        // s.split()
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);  // s.split(sep)
std::vector<std::string> splitlines(std::string_view s);
std::string remove_space(std::string_view s);    // ''.join(s.split())
std::string collapse_space(std::string_view s);  // re.sub(r'\s+', ' ', s)
bool is_blank(std::string_view s);               // not s.strip()

// --- tests and small transforms --------------------------------------------
bool startswith(std::string_view s, std::string_view prefix) noexcept;
bool endswith(std::string_view s, std::string_view suffix) noexcept;
bool contains(std::string_view s, std::string_view needle) noexcept;
std::string replace(std::string_view s, std::string_view old, std::string_view repl);  // all
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::size_t count(std::string_view s, std::string_view needle);  // s.count(needle), non-overlapping

// --- case ------------------------------------------------------------------
std::string lower(std::string_view s);     // ICU root locale, full mapping
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
std::string ascii_lower(std::string_view s);  // only for suffix tests such as ".docx"

// --- digits ----------------------------------------------------------------
// 0-9 for Python 3.11's 660 Nd code points, else -1 (str.isdecimal()).
int digit_value(char32_t c) noexcept;
bool is_decimal(std::string_view s);  // s.isdecimal(): non-empty, all Nd

}  // namespace pyc
