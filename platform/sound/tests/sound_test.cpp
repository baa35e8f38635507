// The generated tones and the recording service the other tests listen with.
#include "platform/sound/sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// The bytes are read lowest first. The top one is widened to unsigned before the shift, because a
// byte of 0x80 or more moved up 24 bits does not fit an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Sample i lies 44 + 2 * i bytes in, after the header, so sample 1 is bytes 46 and 47. The cast to
// 16 bits brings back the sign.
int16_t Sample(const std::vector<uint8_t>& b, size_t i) {
    return static_cast<int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
}

TEST(Sound, ToneWavHoldsTheTonesOneAfterAnother) {
    const std::vector<uint8_t> wav = ToneWav({{524, 200}, {440, 500}}, 22050);
    // 200 ms at 22050 Hz is 4410 samples and 500 ms is 11025, each two bytes long.
    ASSERT_EQ(wav.size(), 44u + 2u * (4410 + 11025));
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(U32(wav, 24), 22050u);
    EXPECT_EQ(U32(wav, 40), 2u * (4410 + 11025));
    // Rising zero crossings count the frequency of each tone (the fades cost at most one).
    auto crossings = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t i = from + 1; i < to; ++i)
            if (Sample(wav, i - 1) < 0 && Sample(wav, i) >= 0)
                ++n;
        return n;
    };
    // 524 * 0.2 is 104.8, so counts of 104 to 106 pass.
    EXPECT_NEAR(crossings(0, 4410), 524 * 0.2, 1.5);
    EXPECT_NEAR(crossings(4410, 4410 + 11025), 440 * 0.5, 1.5);
    EXPECT_EQ(Sample(wav, 0), 0); // faded in
}

TEST(Sound, RecordingServiceCountsTonesAndPlayers) {
    TRecordingSoundService rec;
    // Declared after rec, so it is destroyed first and puts the former service back while rec
    // still exists.
    TSoundServiceScope scope(rec);
    EXPECT_EQ(&SoundService(), &rec);
    std::thread worker([] { SoundService().Tone(440, 500); });
    EXPECT_TRUE(rec.WaitForTones(1));
    worker.join();
    ASSERT_EQ(rec.Tones().size(), 1u);
    EXPECT_EQ(rec.Tones()[0].frequencyHz, 440);

    {
        auto player = rec.CreateAlertPlayer();
        ASSERT_TRUE(player);
        EXPECT_TRUE(player->Play());
        EXPECT_EQ(rec.Players().playing, 1);
        player->Pause();
        EXPECT_EQ(player->GetMode(), TSoundPlayer::Mode::Paused);
        EXPECT_TRUE(player->Resume());
    }
    // The player was destroyed while playing, so both alive and playing must have come back to 0.
    const auto log = rec.Players();
    EXPECT_EQ(log.created, 1);
    EXPECT_EQ(log.alive, 0);
    EXPECT_EQ(log.playing, 0);
    EXPECT_EQ(log.resumes, 1);
    rec.hasAlertPlayer = false;
    EXPECT_FALSE(rec.CreateAlertPlayer());
}

} // namespace
