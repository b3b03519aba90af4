#include "routing/latency_keeper.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Per second of decisions. The proportional part brings an error down with a time constant
// of five seconds, but bends the pitch by 0.1 % at most: a large error (a card that pulled a
// burst) is taken off slowly and inaudibly. The integral part learns the clocks' difference,
// so that no lasting error is needed to hold it; it is fed at most 10 ms of error a second.
constexpr double kProportional = 2e-7;  // per microsecond
constexpr double kMaxProportional = 0.001;
constexpr double kIntegral = 2e-8;      // per microsecond, each decision
constexpr double kMaxIntegralInput = 10'000;
constexpr double kLearnWithinUs = 20'000;
// What the very start left in the ring above the level first chosen: a virtual device that
// catches up with what it rendered ahead on a loaded machine leaves up to kSkipAboveUs there,
// which the rate's small steps would play off for a minute or more.
constexpr uint32_t kStartSkipAboveUs = 20'000;

} // namespace

LatencyKeeper::Decision LatencyKeeper::Measured(uint32_t ringUs, uint32_t deviceUs)
{
    ringSum_ += ringUs;
    device_[count_] = deviceUs;
    if (++count_ < kWindow)
        return {};
    const auto ringMean = uint32_t(ringSum_ / count_);
    std::nth_element(device_.begin(), device_.begin() + kWindow / 2, device_.end());
    deviceMedianUs_ = device_[kWindow / 2];
    ringSum_ = 0;
    count_ = 0;
    calmDecisions_ = raisedThisWindow_ ? 0 : calmDecisions_ + 1;
    raisedThisWindow_ = false;
    if (lastMeanUs_ == 0) {
        // What the start left in the ring, within bounds: no long slow approach to a level
        // chosen beforehand.
        ringTargetUs_ = std::clamp(ringMean, kMinRingUs, firstTargetMaxUs_);
        startTargetUs_ = ringTargetUs_;
        calmDecisions_ = 0;
    } else if (calmDecisions_ >= kCalmDecisions && ringTargetUs_ > startTargetUs_) {
        // What a load taught is unlearned a step at a time once it has ended.
        ringTargetUs_ = std::max(startTargetUs_, ringTargetUs_ - std::min(ringTargetUs_, kCalmStepUs));
        firstTargetMaxUs_ = std::max(startTargetUs_, std::min(firstTargetMaxUs_, ringTargetUs_));
        calmDecisions_ = 0;
    }
    lastMeanUs_ = ringMean + deviceMedianUs_;
    const bool first = !decided_;
    decided_ = true;

    Decision decision;
    if (ringMean > ringTargetUs_ + (first ? kStartSkipAboveUs : kSkipAboveUs)) {
        // Played off at the largest step this would take minutes; it is old sound.
        decision.skipUs = ringMean - ringTargetUs_;
        return decision;
    }

    const double error = double(ringMean) - double(ringTargetUs_);
    // Learned near the target only: a far-off ring is a burst or a resume, not the clocks,
    // and would wind the difference up into a long swing the other way.
    if (std::abs(error) < kLearnWithinUs)
        integral_ = std::clamp(integral_ + kIntegral * std::clamp(error, -kMaxIntegralInput, kMaxIntegralInput),
            -kMaxDeviation, kMaxDeviation);
    const double proportional = std::clamp(kProportional * error, -kMaxProportional, kMaxProportional);
    const double ratio = 1.0 + std::clamp(proportional + integral_, -kMaxDeviation, kMaxDeviation);
    const auto rate = uint32_t(std::lround(nominalRate_ * ratio));
    if (rate != rate_) {
        rate_ = rate;
        decision.rate = rate;
    }
    return decision;
}

void LatencyKeeper::Restart()
{
    ringSum_ = 0;
    count_ = 0;
    raisedThisWindow_ = false;
    lastMeanUs_ = 0;
    // What underruns taught still holds for this card.
    firstTargetMaxUs_ = std::max(firstTargetMaxUs_, ringTargetUs_);
}

uint32_t LatencyKeeper::Underrun()
{
    if (raisedThisWindow_)
        return 0;
    raisedThisWindow_ = true;
    if (lastMeanUs_ == 0) {
        // Dry before the first decision (a loaded machine at the start): the card's own delay
        // is not known yet, so the step is taken within what the ring alone may hold.
        firstTargetMaxUs_ = std::min(firstTargetMaxUs_ + kUnderrunStepUs, kMaxTargetUs - kStartRingUs);
        return firstTargetMaxUs_;
    }
    // A card whose own delay is long leaves the ring what it started with and no more.
    const uint32_t ceiling = deviceMedianUs_ < kMaxTargetUs - kMinRingUs ? kMaxTargetUs - deviceMedianUs_ : kMinRingUs;
    ringTargetUs_ = std::max(ringTargetUs_, std::min(ringTargetUs_ + kUnderrunStepUs, ceiling));
    return ringTargetUs_;
}

} // namespace tarnwick
