// Conversions between the decomposed form of names on the volume and the precomposed form shown
// to Windows. Only the accented letters of the Mac Roman repertoire change form, plus the omega
// that Mac Roman holds as GREEK CAPITAL LETTER OMEGA and Windows names show as OHM SIGN.
#include "charset.h"
#include "combining_marks.h"
#include "composition_table.h"
#include "utf16_units.h"

namespace {

constexpr char16_t kGreekCapitalOmega = 0x03A9;
constexpr char16_t kOhmSign = 0x2126;
constexpr char16_t kLastAsciiUnit = 0x007F;

// Output cursor over a caller buffer that refuses a write once the capacity is reached.
class UnitWriter {
public:
    UnitWriter(char16_t* destination, size_t capacityUnits) : destination_(destination), capacity_(capacityUnits) {}

    bool Fits(size_t units) const { return capacity_ - written_ >= units; }
    void Put(char16_t unit) { destination_[written_++] = unit; }
    size_t Bytes() const { return BytesOfUnits(written_); }

private:
    char16_t* destination_;
    size_t capacity_;
    size_t written_ = 0;
};

}  // namespace

int32_t ComposeName(const char16_t* source, size_t sourceBytes, char16_t* destination, size_t capacityBytes,
                    size_t* destinationBytes, size_t* sourcePositionBytes)
{
    const size_t count = UnitsInBytes(sourceBytes);
    UnitWriter out(destination, UnitsInBytes(capacityBytes));
    int32_t result = 0;
    size_t position = 0;

    while (position < count) {
        const char16_t unit = source[position];
        const size_t marks = CountCombiningMarks(source, count, position + 1);
        const char16_t precomposed = marks == 1 ? FindPrecomposed(unit, source[position + 1]) : 0;

        if (precomposed != 0) {
            if (!out.Fits(1)) {
                result = NAME_TRUNCATED;
                break;
            }
            out.Put(precomposed);
            position += 2;
        } else if (marks == 0) {
            if (!out.Fits(1)) {
                result = NAME_TRUNCATED;
                break;
            }
            out.Put(unit == kGreekCapitalOmega ? kOhmSign : unit);
            position += 1;
        } else {
            // A character with marks that have no precomposed letter keeps its marks, unit by unit.
            const size_t end = position + 1 + marks;
            while (position < end && out.Fits(1)) {
                out.Put(source[position++]);
            }
            if (position < end) {
                result = NAME_TRUNCATED;
                break;
            }
        }
    }

    *destinationBytes = out.Bytes();
    if (sourcePositionBytes != nullptr) {
        *sourcePositionBytes = BytesOfUnits(position);
    }
    return result;
}

int32_t DecomposeName(const char16_t* source, size_t sourceBytes, char16_t* destination, size_t capacityBytes,
                      size_t* destinationBytes)
{
    const size_t count = UnitsInBytes(sourceBytes);
    UnitWriter out(destination, UnitsInBytes(capacityBytes));
    int32_t result = 0;

    for (size_t position = 0; position < count; ++position) {
        const char16_t unit = source[position];
        const CompositionTriple* triple = unit > kLastAsciiUnit ? FindDecomposition(unit) : nullptr;

        if (triple != nullptr) {
            if (!out.Fits(2)) {
                result = NAME_TRUNCATED;
                break;
            }
            out.Put(triple->base);
            out.Put(triple->mark);
        } else {
            if (!out.Fits(1)) {
                result = NAME_TRUNCATED;
                break;
            }
            out.Put(unit == kOhmSign ? kGreekCapitalOmega : unit);
        }
    }

    *destinationBytes = out.Bytes();
    return result;
}
