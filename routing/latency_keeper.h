#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

// Holds the pass-through's latency at a target by the rate the card's stream plays at: the
// virtual device and the card each run on their own clock, and whatever one gains on the
// other piles up in (or drains from) the ring, while the card's stream is kept at its own
// fill by the server's requests. So the ring's fill is what is held: each measurement is the
// sound waiting in the ring and in the card's stream, and every second the ring's mean sets a
// new rate, a small step at a time as the server's own loopback does, so that the pitch
// change stays inaudible. The ring's target starts low, at what the ring held when first
// measured (between kMinRingUs and kStartRingUs, a step more after the ring ran dry before
// that, or the target learned before a pause), and grows after the ring ran dry, the
// whole latency never above kMaxTargetUs on its account; after kCalmDecisions without an
// underrun it comes down a step again (a load that made it rise has ended), never below
// where it started. Sound that piled up far beyond the target (a stalled card) is skipped
// at once, and so is what the very start left above the level first chosen. Output worker only.
class LatencyKeeper {
public:
    static constexpr uint32_t kWindow = 43;               // measurements per decision: ~1 s at one per two blocks
    static constexpr uint32_t kMinRingUs = 35'000;        // three blocks: one request of the card
    static constexpr uint32_t kStartRingUs = 70'000;      // the pre-roll's six blocks: two requests
    static constexpr uint32_t kUnderrunStepUs = 20'000;   // what an empty ring adds to the target
    static constexpr uint32_t kMaxTargetUs = 250'000;     // ring and card's stream together
    static constexpr uint32_t kSkipAboveUs = 100'000;     // excess skipped rather than played off
    static constexpr double kMaxDeviation = 0.005;        // rate change at most, either way
    static constexpr uint32_t kCalmDecisions = 10;        // decisions without an underrun before the target comes down
    static constexpr uint32_t kCalmStepUs = 10'000;       // what each calm spell takes off it

    explicit LatencyKeeper(uint32_t nominalRate) : nominalRate_(nominalRate), rate_(nominalRate) {}

    struct Decision {
        uint32_t rate = 0;   // the rate to play at from now; 0: unchanged
        uint32_t skipUs = 0; // sound to drop from the ring at once
    };
    // One measurement: what waits in the ring and in the card's stream, in microseconds.
    Decision Measured(uint32_t ringUs, uint32_t deviceUs);
    // The ring ran dry and a block was played twice: the target was too low for this card.
    // Returns the ring's new target when it rose (the pipe plays silence up to it, one gap
    // instead of minutes of a bent pitch); 0 when this decision had raised it already. Before
    // the first decision it raises the highest level the first one may take, once: the ring
    // refilled up to it is then what that decision finds, and no distance is left to play off.
    uint32_t Underrun();
    // The card resumed after a pause with a fresh ring: its target is taken anew from the next
    // decision, as at the start, up to the target learned before. The clocks' difference
    // learned so far stays.
    void Restart();

    // The whole latency aimed at and the last measured mean of it (ring and card's stream);
    // both 0 before the first decision.
    uint32_t targetUs() const { return lastMeanUs_ == 0 ? 0 : ringTargetUs_ + deviceMedianUs_; }
    uint32_t lastMeanUs() const { return lastMeanUs_; }
    uint32_t rate() const { return rate_; }

private:
    uint32_t nominalRate_;
    uint32_t rate_;
    uint32_t ringTargetUs_ = kStartRingUs;
    uint32_t firstTargetMaxUs_ = kStartRingUs; // the most the first decision takes from the ring
    uint32_t deviceMedianUs_ = 0;
    uint64_t ringSum_ = 0;
    std::array<uint32_t, kWindow> device_{}; // its median: one odd report must not move the target
    uint32_t count_ = 0;
    double integral_ = 0; // the clocks' measured difference, as a rate ratio
    bool raisedThisWindow_ = false;
    uint32_t lastMeanUs_ = 0;
    bool decided_ = false; // a decision was taken since the start (a resume does not count)
    uint32_t startTargetUs_ = kMinRingUs; // where the first decision set the target
    uint32_t calmDecisions_ = 0;          // decisions since the last underrun
};

} // namespace tarnwick
