// The colon test run on every name going to the volume: ':' separates path elements on the Mac
// and may not appear in a name.
#include "charset.h"
#include "utf16_units.h"

int32_t ScanForColon(const char16_t* name, size_t nameBytes, size_t* positionBytes)
{
    const size_t count = UnitsInBytes(nameBytes);
    for (size_t i = 0; i < count; ++i) {
        if (name[i] == u':') {
            *positionBytes = BytesOfUnits(i);
            return NAME_UNREPRESENTABLE;
        }
    }
    *positionBytes = BytesOfUnits(count);
    return 0;
}
