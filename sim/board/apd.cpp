/*
 * Answers the DSP's two noise-read commands and its cooler channel from one simulated receiver.
 * Install hooks the handlers up; each noise request draws its bursts from Burst, which takes Sigma
 * at the last bias word and adds a seeded spread. Profile, faults and counters are shared by the
 * handlers, and SetFaults and NoiseRequests reach them under the board's lock.
 */
#include "sim/board/apd.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace sim::board {

ApdReceiver::ApdReceiver(DspBoard& dsp, ApdProfile profile, ApdFaults faults)
    : dsp_(&dsp), profile_(profile), faults_(faults) {}

// Walks the whole register log and lets later matches overwrite earlier ones, so the last "bias"
// write wins.
uint16_t ApdReceiver::BiasWord() const {
    uint16_t w = 0;
    for (const RegisterWrite& r : dsp_->Registers())
        if (r.group == "bias")
            w = r.value;
    return w;
}

size_t ApdReceiver::NoiseRequests() const {
    std::lock_guard lock(dsp_->Board().Mutex());
    return requests_;
}

// With the default profile, bias word 256 gives x = 1 and sigma = 20 (1 + 0.8) = 36.
double ApdReceiver::Sigma() const {
    const double x = BiasWord() / 256.0;
    return profile_.sigma0 * (1.0 + profile_.gain * x * x * (1.0 + profile_.tempShift * (profile_.temperature - 25.0)));
}

double ApdReceiver::Multiplication() const {
    return MultiplicationAt(profile_, Sigma());
}

// Solves the excess-noise model for M. Sigma below sigma0 counts as no excess, giving M = 1, and a
// non-positive unityNoise is replaced by 1 to keep the division defined. Defaults with sigma 36:
// excess 16 / 0.4 = 40, M = 41^(1 / 1.35), about 15.7.
double ApdReceiver::MultiplicationAt(const ApdProfile& profile, double sigma) {
    const double a = profile.unityNoise > 0 ? profile.unityNoise : 1.0;
    const double excess = std::max(sigma - profile.sigma0, 0.0) / a;
    return std::pow(1.0 + excess, 1.0 / (1.0 + profile.excessExponent / 2.0));
}

double ApdReceiver::DmDb() const { return 5.0 * std::log10(Multiplication()); }

void ApdReceiver::SetFaults(const ApdFaults& f) {
    std::lock_guard lock(dsp_->Board().Mutex());
    faults_ = f;
}

double ApdReceiver::Burst() {
    // A small uniform spread from a linear congruential sequence: repeatable runs.
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fit a double exactly; dividing by 2^53 and rescaling gives u from -1 up to,
    // not including, 1.
    const double u = static_cast<double>(seed_ >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    const double s = Sigma() * (1.0 + profile_.spread * u);
    // Warming comes after s is computed, so it shows from the next burst on.
    if (faults_.unsettled)
        profile_.temperature += 1.0;
    return s;
}

size_t ApdReceiver::Single(BoardSim& b, std::span<const uint8_t>) {
    ++requests_;
    const double s = Burst();
    // level = 1 - (S1 2^-16 - 0.5) / 65520; sigma^2 = (S3 2^32 + S2) 2^-17.
    const double s1 = ((1.0 - profile_.darkLevel) * 65520.0 + 0.5) * 65536.0;
    const uint32_t S1 = static_cast<uint32_t>(std::fmin(s1, 4294967295.0));
    // Sigma 36 gives 1296 x 131072 = 169869312, which fits S2; S3 becomes nonzero from sigma of
    // about 181 (sigma^2 = 32768).
    const uint64_t X = faults_.zeroVariance ? 0 : static_cast<uint64_t>(s * s * 131072.0);
    const uint32_t S2 = static_cast<uint32_t>(X & 0xFFFFFFFF);
    const uint8_t S3 = static_cast<uint8_t>((X >> 32) & 0xFF);
    std::vector<uint8_t> out = {static_cast<uint8_t>(S1), static_cast<uint8_t>(S1 >> 8), static_cast<uint8_t>(S1 >> 16),
                                static_cast<uint8_t>(S1 >> 24), static_cast<uint8_t>(S2), static_cast<uint8_t>(S2 >> 8),
                                static_cast<uint8_t>(S2 >> 16), static_cast<uint8_t>(S2 >> 24), S3, 0, 0};
    dsp_->Answer(b, out);
    return 1;
}

size_t ApdReceiver::Checked(BoardSim& b, std::span<const uint8_t> in) {
    // Returning 0 keeps the partial request in the board's input until more bytes arrive.
    if (in.size() < 3)
        return 0;
    ++requests_;
    const int n = in[2];
    // level = 1 - mean x 0.0625 / full scale.
    const uint16_t mean = static_cast<uint16_t>(std::lround((1.0 - profile_.darkLevel) * profile_.fullScale * 16.0));
    std::vector<uint8_t> out = {0, 0};
    uint32_t check = static_cast<uint32_t>(n);
    for (int k = 0; k < n; ++k) {
        const double s = Burst();
        // This reply has 32 bits for the variance, not 40, so larger values are capped.
        const uint32_t var = static_cast<uint32_t>(std::fmin(s * s * 131072.0, 4294967295.0));
        for (int i = 0; i < 2; ++i)
            out.push_back(static_cast<uint8_t>(mean >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(var >> (8 * i)));
        // The check adds 16-bit words, starting from n; only its low 16 bits are sent.
        check += mean + (var & 0xFFFF) + (var >> 16);
    }
    // A positive count is used up by one per answer; a negative one stays, spoiling every answer.
    if (faults_.wrongCheck != 0) {
        ++check;
        if (faults_.wrongCheck > 0)
            --faults_.wrongCheck;
    }
    out.push_back(static_cast<uint8_t>(check & 0xFF));
    out.push_back(static_cast<uint8_t>((check >> 8) & 0xFF));
    dsp_->Answer(b, out);
    return 3;
}

uint16_t ApdReceiver::Cooler() {
    const int k = coolerReads_++;
    if (faults_.coolerDrifts)
        return static_cast<uint16_t>(std::min(profile_.coolerStart + 300 * k, 65535));
    // Defaults read 2600, 8400, 14200, then 20000. Testing settleReads here also keeps zero out of
    // the division below.
    if (k >= profile_.settleReads || profile_.settleReads <= 0)
        return profile_.coolerSettled;
    return static_cast<uint16_t>(profile_.coolerStart +
                                 (profile_.coolerSettled - profile_.coolerStart) * k / profile_.settleReads);
}

// Needs an object already owned by a shared_ptr, so it cannot run from the constructor. Each
// handler holds a reference that keeps the receiver alive.
void ApdReceiver::Install() {
    auto self = shared_from_this();
    dsp_->SetCommand(0x7B, [self](BoardSim& b, std::span<const uint8_t> in) { return self->Single(b, in); });
    dsp_->SetCommand(0x7C, [self](BoardSim& b, std::span<const uint8_t> in) { return self->Checked(b, in); });
    dsp_->SetAdcSource(22, [self] { return self->Cooler(); });
}

std::shared_ptr<ApdReceiver> InstallApd(DspBoard& dsp, ApdProfile profile, ApdFaults faults) {
    auto apd = std::make_shared<ApdReceiver>(dsp, profile, faults);
    apd->Install();
    return apd;
}

} // namespace sim::board
