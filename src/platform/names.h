// File names as the café writes them: text in its code page, GBK (936). A
// lead byte 0x81-0xFE and the byte after it are one character; every other
// byte is a character of its own. Case is ignored for ASCII letters only,
// and only where they are a character of their own, never where they are the
// trail byte of a two-byte character ("\x81a" and "\x81A" are two different
// names).
//
// The byte rules stay byte rules: a byte that no Windows name may hold is
// refused wherever it stands, also as a trail byte, because the file API
// reads a name in the process's code page, and on a server not set to 936
// the trail byte 0x5C is a path separator.
//
// The one helper for names shared by the store, the client table and both
// platform backends.
#pragma once

#include <cstddef>
#include <cstdint>

// The name field of the store, the wire and the client table: a store name
// of up to 31 bytes and its NUL.
inline constexpr uint32_t PL_NAME_FIELD = 32;

// 0x81-0xFE: the first byte of a two-byte character.
inline bool PL_NameIsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Control characters and \ / : * ? " < > | (a byte, wherever it stands).
bool PL_NameIsForbiddenByte(unsigned char c);

// True when the last character of the first `length` bytes is a lone lead
// byte (the name ends inside a character).
bool PL_NameEndsInLeadByte(const char* name, size_t length);

// Upper-case form of the first `length` bytes in place: ASCII letters that
// are characters of their own become upper case; trail bytes stay.
void PL_NameToUpper(char* name, size_t length);

// Compares two NUL-terminated names by their upper-case forms, byte values
// unsigned, looking at no more than `limit` bytes of either (names equal in
// the first `limit` bytes compare equal). Negative, 0 or positive.
int PL_NameCompare(const char* a, const char* b, size_t limit = SIZE_MAX);
inline bool PL_NameEquals(const char* a, const char* b, size_t limit = SIZE_MAX) {
  return PL_NameCompare(a, b, limit) == 0;
}

// True when the first `length` bytes name a device in any folder: the part
// before the first dot, trailing spaces dropped, is CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, CONIN$ or CONOUT$ in any case.
bool PL_NameIsDevice(const char* name, size_t length);
