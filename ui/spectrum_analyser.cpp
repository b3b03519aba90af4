#include "ui/spectrum_analyser.h"

#include "ui/peak_meter_ctrl.h"

namespace tarnwick {

void ComputeFft(uint32_t, const float*, float*, float*) {}
void ComputePower(const float*, const float*, uint32_t, float*) {}
uint32_t SpectrumBandBin(uint32_t, int32_t, int32_t) { return 0; }
int32_t SpectrumLevel(double, double) { return 0; }
uint32_t RoundUpToPowerOfTwo(uint32_t n) { return n; }
SpectrumAnalyser::SpectrumAnalyser() : bandLevels(kSpectrumBandCount, 0) {}
void SpectrumAnalyser::PrepareSpectrumBuffers() {}
void SpectrumAnalyser::ReleaseSpectrumBuffers() {}
bool SpectrumAnalyser::ConvertBlockSamples(const AudioBlockNotice&) { return false; }
bool SpectrumAnalyser::AnalyseAudioBlock(const AudioBlockNotice&) { return false; }
void SpectrumAnalyser::AnalyseAudioBlock(const AudioBlockNotice& block, CPeakMeterCtrl& meter)
{
    if (AnalyseAudioBlock(block))
        meter.SetBandValues(0, BandLevels());
}

} // namespace tarnwick
