// Apple's published Mac OS Roman to Unicode mapping, with byte 0xDB as the euro sign, 0xBD as
// GREEK CAPITAL LETTER OMEGA (not the ohm sign), 0xF0 as the Apple logo in the private use area
// and 0xAD (NOT EQUAL TO) kept as one character. The 52 accented Latin letters are stored in
// canonical decomposition, base letter then combining mark, as HFS+ keeps names.
#include "mac_roman_table.h"

const MacRomanEntry MacRomanHighTable[128] = {
    {0x0041, 0x0308},  // 80 Latin Capital Letter A With Diaeresis
    {0x0041, 0x030A},  // 81 Latin Capital Letter A With Ring Above
    {0x0043, 0x0327},  // 82 Latin Capital Letter C With Cedilla
    {0x0045, 0x0301},  // 83 Latin Capital Letter E With Acute
    {0x004E, 0x0303},  // 84 Latin Capital Letter N With Tilde
    {0x004F, 0x0308},  // 85 Latin Capital Letter O With Diaeresis
    {0x0055, 0x0308},  // 86 Latin Capital Letter U With Diaeresis
    {0x0061, 0x0301},  // 87 Latin Small Letter A With Acute
    {0x0061, 0x0300},  // 88 Latin Small Letter A With Grave
    {0x0061, 0x0302},  // 89 Latin Small Letter A With Circumflex
    {0x0061, 0x0308},  // 8A Latin Small Letter A With Diaeresis
    {0x0061, 0x0303},  // 8B Latin Small Letter A With Tilde
    {0x0061, 0x030A},  // 8C Latin Small Letter A With Ring Above
    {0x0063, 0x0327},  // 8D Latin Small Letter C With Cedilla
    {0x0065, 0x0301},  // 8E Latin Small Letter E With Acute
    {0x0065, 0x0300},  // 8F Latin Small Letter E With Grave
    {0x0065, 0x0302},  // 90 Latin Small Letter E With Circumflex
    {0x0065, 0x0308},  // 91 Latin Small Letter E With Diaeresis
    {0x0069, 0x0301},  // 92 Latin Small Letter I With Acute
    {0x0069, 0x0300},  // 93 Latin Small Letter I With Grave
    {0x0069, 0x0302},  // 94 Latin Small Letter I With Circumflex
    {0x0069, 0x0308},  // 95 Latin Small Letter I With Diaeresis
    {0x006E, 0x0303},  // 96 Latin Small Letter N With Tilde
    {0x006F, 0x0301},  // 97 Latin Small Letter O With Acute
    {0x006F, 0x0300},  // 98 Latin Small Letter O With Grave
    {0x006F, 0x0302},  // 99 Latin Small Letter O With Circumflex
    {0x006F, 0x0308},  // 9A Latin Small Letter O With Diaeresis
    {0x006F, 0x0303},  // 9B Latin Small Letter O With Tilde
    {0x0075, 0x0301},  // 9C Latin Small Letter U With Acute
    {0x0075, 0x0300},  // 9D Latin Small Letter U With Grave
    {0x0075, 0x0302},  // 9E Latin Small Letter U With Circumflex
    {0x0075, 0x0308},  // 9F Latin Small Letter U With Diaeresis
    {0x2020, 0xFFFF},  // A0 Dagger
    {0x00B0, 0xFFFF},  // A1 Degree Sign
    {0x00A2, 0xFFFF},  // A2 Cent Sign
    {0x00A3, 0xFFFF},  // A3 Pound Sign
    {0x00A7, 0xFFFF},  // A4 Section Sign
    {0x2022, 0xFFFF},  // A5 Bullet
    {0x00B6, 0xFFFF},  // A6 Pilcrow Sign
    {0x00DF, 0xFFFF},  // A7 Latin Small Letter Sharp S
    {0x00AE, 0xFFFF},  // A8 Registered Sign
    {0x00A9, 0xFFFF},  // A9 Copyright Sign
    {0x2122, 0xFFFF},  // AA Trade Mark Sign
    {0x00B4, 0xFFFF},  // AB Acute Accent
    {0x00A8, 0xFFFF},  // AC Diaeresis
    {0x2260, 0xFFFF},  // AD Not Equal To
    {0x00C6, 0xFFFF},  // AE Latin Capital Letter Ae
    {0x00D8, 0xFFFF},  // AF Latin Capital Letter O With Stroke
    {0x221E, 0xFFFF},  // B0 Infinity
    {0x00B1, 0xFFFF},  // B1 Plus-Minus Sign
    {0x2264, 0xFFFF},  // B2 Less-Than Or Equal To
    {0x2265, 0xFFFF},  // B3 Greater-Than Or Equal To
    {0x00A5, 0xFFFF},  // B4 Yen Sign
    {0x00B5, 0xFFFF},  // B5 Micro Sign
    {0x2202, 0xFFFF},  // B6 Partial Differential
    {0x2211, 0xFFFF},  // B7 N-Ary Summation
    {0x220F, 0xFFFF},  // B8 N-Ary Product
    {0x03C0, 0xFFFF},  // B9 Greek Small Letter Pi
    {0x222B, 0xFFFF},  // BA Integral
    {0x00AA, 0xFFFF},  // BB Feminine Ordinal Indicator
    {0x00BA, 0xFFFF},  // BC Masculine Ordinal Indicator
    {0x03A9, 0xFFFF},  // BD Greek Capital Letter Omega
    {0x00E6, 0xFFFF},  // BE Latin Small Letter Ae
    {0x00F8, 0xFFFF},  // BF Latin Small Letter O With Stroke
    {0x00BF, 0xFFFF},  // C0 Inverted Question Mark
    {0x00A1, 0xFFFF},  // C1 Inverted Exclamation Mark
    {0x00AC, 0xFFFF},  // C2 Not Sign
    {0x221A, 0xFFFF},  // C3 Square Root
    {0x0192, 0xFFFF},  // C4 Latin Small Letter F With Hook
    {0x2248, 0xFFFF},  // C5 Almost Equal To
    {0x2206, 0xFFFF},  // C6 Increment
    {0x00AB, 0xFFFF},  // C7 Left-Pointing Double Angle Quotation Mark
    {0x00BB, 0xFFFF},  // C8 Right-Pointing Double Angle Quotation Mark
    {0x2026, 0xFFFF},  // C9 Horizontal Ellipsis
    {0x00A0, 0xFFFF},  // CA No-Break Space
    {0x0041, 0x0300},  // CB Latin Capital Letter A With Grave
    {0x0041, 0x0303},  // CC Latin Capital Letter A With Tilde
    {0x004F, 0x0303},  // CD Latin Capital Letter O With Tilde
    {0x0152, 0xFFFF},  // CE Latin Capital Ligature Oe
    {0x0153, 0xFFFF},  // CF Latin Small Ligature Oe
    {0x2013, 0xFFFF},  // D0 En Dash
    {0x2014, 0xFFFF},  // D1 Em Dash
    {0x201C, 0xFFFF},  // D2 Left Double Quotation Mark
    {0x201D, 0xFFFF},  // D3 Right Double Quotation Mark
    {0x2018, 0xFFFF},  // D4 Left Single Quotation Mark
    {0x2019, 0xFFFF},  // D5 Right Single Quotation Mark
    {0x00F7, 0xFFFF},  // D6 Division Sign
    {0x25CA, 0xFFFF},  // D7 Lozenge
    {0x0079, 0x0308},  // D8 Latin Small Letter Y With Diaeresis
    {0x0059, 0x0308},  // D9 Latin Capital Letter Y With Diaeresis
    {0x2044, 0xFFFF},  // DA Fraction Slash
    {0x20AC, 0xFFFF},  // DB Euro Sign
    {0x2039, 0xFFFF},  // DC Single Left-Pointing Angle Quotation Mark
    {0x203A, 0xFFFF},  // DD Single Right-Pointing Angle Quotation Mark
    {0xFB01, 0xFFFF},  // DE Latin Small Ligature Fi
    {0xFB02, 0xFFFF},  // DF Latin Small Ligature Fl
    {0x2021, 0xFFFF},  // E0 Double Dagger
    {0x00B7, 0xFFFF},  // E1 Middle Dot
    {0x201A, 0xFFFF},  // E2 Single Low-9 Quotation Mark
    {0x201E, 0xFFFF},  // E3 Double Low-9 Quotation Mark
    {0x2030, 0xFFFF},  // E4 Per Mille Sign
    {0x0041, 0x0302},  // E5 Latin Capital Letter A With Circumflex
    {0x0045, 0x0302},  // E6 Latin Capital Letter E With Circumflex
    {0x0041, 0x0301},  // E7 Latin Capital Letter A With Acute
    {0x0045, 0x0308},  // E8 Latin Capital Letter E With Diaeresis
    {0x0045, 0x0300},  // E9 Latin Capital Letter E With Grave
    {0x0049, 0x0301},  // EA Latin Capital Letter I With Acute
    {0x0049, 0x0302},  // EB Latin Capital Letter I With Circumflex
    {0x0049, 0x0308},  // EC Latin Capital Letter I With Diaeresis
    {0x0049, 0x0300},  // ED Latin Capital Letter I With Grave
    {0x004F, 0x0301},  // EE Latin Capital Letter O With Acute
    {0x004F, 0x0302},  // EF Latin Capital Letter O With Circumflex
    {0xF8FF, 0xFFFF},  // F0 APPLE LOGO
    {0x004F, 0x0300},  // F1 Latin Capital Letter O With Grave
    {0x0055, 0x0301},  // F2 Latin Capital Letter U With Acute
    {0x0055, 0x0302},  // F3 Latin Capital Letter U With Circumflex
    {0x0055, 0x0300},  // F4 Latin Capital Letter U With Grave
    {0x0131, 0xFFFF},  // F5 Latin Small Letter Dotless I
    {0x02C6, 0xFFFF},  // F6 Modifier Letter Circumflex Accent
    {0x02DC, 0xFFFF},  // F7 Small Tilde
    {0x00AF, 0xFFFF},  // F8 Macron
    {0x02D8, 0xFFFF},  // F9 Breve
    {0x02D9, 0xFFFF},  // FA Dot Above
    {0x02DA, 0xFFFF},  // FB Ring Above
    {0x00B8, 0xFFFF},  // FC Cedilla
    {0x02DD, 0xFFFF},  // FD Double Acute Accent
    {0x02DB, 0xFFFF},  // FE Ogonek
    {0x02C7, 0xFFFF},  // FF Caron
};

bool EncodeMacRomanCharacter(char16_t base, char16_t mark, uint8_t* byte)
{
    if (mark == kMacRomanSingleCharacter && base < kMacRomanFirstHighByte) {
        *byte = static_cast<uint8_t>(base);
        return true;
    }
    for (unsigned i = 0; i < 128; ++i) {
        const MacRomanEntry& entry = MacRomanHighTable[i];
        if (entry.base == base && entry.mark == mark) {
            *byte = static_cast<uint8_t>(kMacRomanFirstHighByte + i);
            return true;
        }
    }
    return false;
}
