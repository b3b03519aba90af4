#pragma once

#include "routing/show_warning.h"

#include <cstdint>

namespace tarnwick {

// A counted byte block: the device buffers of the wave threads and the slots of the
// pass-through ring.
class CBuffer {
public:
    // Allocates `size` zero bytes. When the memory cannot be had the user is warned through
    // `warn` and the buffer stays empty (no data, size 0). With owns false the caller takes
    // the memory over.
    CBuffer(int32_t size, bool owns, const WarningHandler& warn = {});
    // Wraps memory owned elsewhere; a null address gives size 0.
    CBuffer(uint8_t* memory, int32_t length);
    virtual ~CBuffer();

    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t filled = 0;
    bool owns = false;
};

} // namespace tarnwick
