#pragma once

#include "engine/capture_error.h"

namespace tarnwick {

// The one error that crosses layers: the encoder binding raises it with a text for the user
// ("Error loading libmp3lame.so.0", "Unable to get LAME interfaces", "ERRORR in
// beInitStream."), and the capture worker catches it and reports the text.
class EncoderError : public CaptureError {
public:
    using CaptureError::CaptureError;
};

} // namespace tarnwick
