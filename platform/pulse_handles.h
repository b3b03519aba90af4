#pragma once

// Owning wrappers for the libpulse handles. Private to the platform layer.

#include <pulse/pulseaudio.h>

#include <memory>

namespace tarnwick::pulse {

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context* c) const
    {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct ProplistDeleter {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistDeleter>;

// Holds one reference to a pending operation and drops it when the caller is done with it.
// Cancel() also stops its callback from running, for a caller whose data goes away first.
class OperationGuard {
public:
    explicit OperationGuard(pa_operation* op = nullptr) : op_(op) {}
    ~OperationGuard() { reset(); }
    OperationGuard(OperationGuard&& other) noexcept : op_(other.op_) { other.op_ = nullptr; }
    OperationGuard& operator=(OperationGuard&& other) noexcept
    {
        if (this != &other) {
            reset();
            op_ = other.op_;
            other.op_ = nullptr;
        }
        return *this;
    }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    pa_operation* get() const { return op_; }
    explicit operator bool() const { return op_ != nullptr; }
    bool Running() const { return op_ && pa_operation_get_state(op_) == PA_OPERATION_RUNNING; }
    void Cancel()
    {
        if (Running())
            pa_operation_cancel(op_);
        reset();
    }
    void reset()
    {
        if (op_)
            pa_operation_unref(op_);
        op_ = nullptr;
    }

private:
    pa_operation* op_;
};

} // namespace tarnwick::pulse
