/*
 * Gives a byte block either its own zeroed memory or somebody else's; size turns positive only
 * once there is memory behind it, and owns alone decides whether the destructor frees it.
 */
#include "routing/buffer.h"

#include <new>

namespace tarnwick {

CBuffer::CBuffer(int32_t size, bool owns, const WarningHandler& warn)
    : owns(owns)
{
    if (size <= 0)
        return;
    data = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    if (!data) {
        ShowWarning(warn, QStringLiteral("Out of memory!"));
        return;
    }
    this->size = size;
}

CBuffer::CBuffer(uint8_t* memory, int32_t length)
    : data(memory)
    , size(memory ? length : 0)
{
}

CBuffer::~CBuffer()
{
    if (owns)
        delete[] data;
}

} // namespace tarnwick
