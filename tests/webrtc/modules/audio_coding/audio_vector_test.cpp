// Audio vectors of one and several channels and the sync buffer.
#include <stdint.h>

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/audio_coding/neteq4/audio_multi_vector.h"
#include "webrtc/modules/audio_coding/neteq4/audio_vector.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"

namespace webrtc {
namespace {

// Copies the samples out by index, so EXPECT_EQ can compare and print them as a std::vector.
template <typename T>
std::vector<T> Values(const AudioVector<T>& v) {
    std::vector<T> values;
    for (size_t i = 0; i < v.Size(); ++i) values.push_back(v[i]);
    return values;
}

template <typename T>
void Fill(AudioVector<T>* v, const std::vector<T>& values) {
    // Clears first, so the vector ends up holding exactly `values`.
    v->Clear();
    v->PushBack(values.data(), values.size());
}

template <typename T>
class AudioVectorTest : public ::testing::Test {};

// Each typed test runs once for int16_t, once for int32_t and once for double samples.
typedef ::testing::Types<int16_t, int32_t, double> SampleTypes;
TYPED_TEST_SUITE(AudioVectorTest, SampleTypes);

// Each case starts from a fresh {1,2,3,4,5} and applies one edit, with {7,8,9} as the source.
// Positions past the end are capped at the end: InsertAt(x, 3, 100) appends, and OverwriteAt(x, 2,
// 50) writes at 5 and grows the vector to 7. Pops larger than the size leave it empty.
TYPED_TEST(AudioVectorTest, EditsWithCappedPositions) {
    typedef TypeParam T;
    const std::vector<T> five = {1, 2, 3, 4, 5};
    const T three[] = {7, 8, 9};
    const struct {
        const char* name;
        void (*edit)(AudioVector<T>*, const T*);
        std::vector<T> expected;
    } cases[] = {
        {"PopFront beyond the size", [](AudioVector<T>* v, const T*) { v->PopFront(10); }, {}},
        {"PopBack beyond the size", [](AudioVector<T>* v, const T*) { v->PopBack(10); }, {}},
        {"PopFront", [](AudioVector<T>* v, const T*) { v->PopFront(2); }, {3, 4, 5}},
        {"PopBack", [](AudioVector<T>* v, const T*) { v->PopBack(2); }, {1, 2, 3}},
        {"InsertAt past the end appends", [](AudioVector<T>* v, const T* x) { v->InsertAt(x, 3, 100); },
         {1, 2, 3, 4, 5, 7, 8, 9}},
        {"InsertAt", [](AudioVector<T>* v, const T* x) { v->InsertAt(x, 2, 1); }, {1, 7, 8, 2, 3, 4, 5}},
        {"PushFront", [](AudioVector<T>* v, const T* x) { v->PushFront(x, 2); }, {7, 8, 1, 2, 3, 4, 5}},
        {"InsertZerosAt past the end", [](AudioVector<T>* v, const T*) { v->InsertZerosAt(2, 9); },
         {1, 2, 3, 4, 5, 0, 0}},
        {"InsertZerosAt", [](AudioVector<T>* v, const T*) { v->InsertZerosAt(1, 0); }, {0, 1, 2, 3, 4, 5}},
        {"OverwriteAt grows", [](AudioVector<T>* v, const T* x) { v->OverwriteAt(x, 3, 4); }, {1, 2, 3, 4, 7, 8, 9}},
        {"OverwriteAt past the end", [](AudioVector<T>* v, const T* x) { v->OverwriteAt(x, 2, 50); },
         {1, 2, 3, 4, 5, 7, 8}},
        {"OverwriteAt inside", [](AudioVector<T>* v, const T* x) { v->OverwriteAt(x, 2, 1); }, {1, 7, 8, 4, 5}},
        {"Extend", [](AudioVector<T>* v, const T*) { v->Extend(2); }, {1, 2, 3, 4, 5, 0, 0}},
        {"Clear", [](AudioVector<T>* v, const T*) { v->Clear(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioVector<T> v;
        Fill(&v, five);
        c.edit(&v, three);
        EXPECT_EQ(c.expected, Values(v));
        // Empty() is checked against the expected contents in every case.
        EXPECT_EQ(c.expected.empty(), v.Empty());
    }
}

TYPED_TEST(AudioVectorTest, CopiesAndJoins) {
    typedef TypeParam T;
    AudioVector<T> a;
    Fill(&a, std::vector<T>{1, 2});
    // Starts with three samples, all zero.
    AudioVector<T> b(3);
    EXPECT_EQ((std::vector<T>{0, 0, 0}), Values(b));
    // CopyFrom copies a into its argument, replacing b's three zeros.
    a.CopyFrom(&b);
    EXPECT_EQ((std::vector<T>{1, 2}), Values(b));
    // A null destination leaves a unchanged, as the pushes below show.
    a.CopyFrom(0);
    b.PushBack(a);
    b.PushFront(a);
    EXPECT_EQ((std::vector<T>{1, 2, 1, 2, 1, 2}), Values(b));
}

TYPED_TEST(AudioVectorTest, CrossFade) {
    typedef TypeParam T;
    AudioVector<T> v;
    Fill(&v, std::vector<T>{1000, 1000});
    AudioVector<T> append;
    Fill(&append, std::vector<T>{0, 0, 500});
    // The last two samples of v fade into the first two of append, and append's remaining 500 is
    // added at the end, giving three samples.
    v.CrossFade(append, 2);
    // step 16384 / 3 = 5461; the old signal keeps weights 10923 and 5462.
    if (std::is_same<T, double>::value) {
        EXPECT_DOUBLE_EQ(10923000.0 / 16384, static_cast<double>(v[0]));
        EXPECT_DOUBLE_EQ(5462000.0 / 16384, static_cast<double>(v[1]));
        EXPECT_DOUBLE_EQ(500.0, static_cast<double>(v[2]));
    } else {
        // Integer samples add 8192 before the 14-bit shift: (10923 * 1000 + 8192) >> 14 = 667 and
        // (5462 * 1000 + 8192) >> 14 = 333. Doubles keep the exact quotient.
        EXPECT_EQ((std::vector<T>{667, 333, 500}), Values(v));
    }
    AudioVector<T> none;
    // A fade of zero length with an empty vector leaves v as it was.
    v.CrossFade(none, 0);
    EXPECT_EQ(3u, v.Size());
}

TEST(AudioVectorEdgeTest, CrossFadeOfNegativeAndLargeSamples) {
    AudioVector<int16_t> v;
    Fill(&v, std::vector<int16_t>{-32768, -32768, -32768});
    AudioVector<int16_t> append;
    Fill(&append, std::vector<int16_t>{32767, 32767, 32767});
    // Products such as 12288 * -32768 lie far outside int16_t. The first sample, (-402653184 +
    // 4096 * 32767 + 8192) >> 14, floors to -16384, and the middle one cancels to 0.
    v.CrossFade(append, 3);
    // step 4096: old weights 12288, 8192, 4096.
    EXPECT_EQ((std::vector<int16_t>{-16384, 0, 16383}), Values(v));

    AudioVector<int32_t> wide;
    Fill(&wide, std::vector<int32_t>{131071});
    AudioVector<int32_t> wide_append;
    Fill(&wide_append, std::vector<int32_t>{-131071, 5});
    // In a fade of one, only the first appended sample is mixed; 5 is appended unchanged.
    wide.CrossFade(wide_append, 1);
    EXPECT_EQ((std::vector<int32_t>{0, 5}), Values(wide));  // (8192 * 131071 - 8192 * 131071 + 8192) >> 14
}

TEST(AudioVectorDeathTest, CrossFadeLongerThanEitherVector) {
    AudioVector<int16_t> v(2);
    AudioVector<int16_t> longer(5);
    AudioVector<int16_t> shorter(1);
    // Both vectors must hold at least fade_length samples. The death messages are regexes, hence
    // the escaped parentheses.
    EXPECT_DEATH(v.CrossFade(longer, 3), "fade_length <= Size\\(\\)");
    EXPECT_DEATH(v.CrossFade(shorter, 2), "fade_length <= append_this.Size\\(\\)");
}

TEST(AudioMultiVectorTest, InterleavedInAndOut) {
    AudioMultiVector<int16_t> v(2);
    EXPECT_TRUE(v.Empty());
    const int16_t interleaved[] = {1, 2, 3, 4, 5, 6};
    // Interleaved values alternate channels: even positions go to channel 0 and odd positions to
    // channel 1.
    v.PushBackInterleaved(interleaved, 6);
    EXPECT_EQ(2u, v.Channels());
    EXPECT_EQ((std::vector<int16_t>{1, 3, 5}), Values(v[0]));
    EXPECT_EQ((std::vector<int16_t>{2, 4, 6}), Values(v[1]));

    const int16_t more[] = {7, 8, 9, 10};
    v.PushBackInterleaved(more, 4);  // sizes 5
    int16_t out[20] = {0};
    // Counts are in interleaved values. From index 3 of 5 samples, 2 per channel remain, 4 values
    // in all, even though 10 were asked for.
    EXPECT_EQ(4u, v.ReadInterleavedFromIndex(3, 10, out));
    EXPECT_EQ((std::vector<int16_t>{7, 8, 9, 10}), std::vector<int16_t>(out, out + 4));
    // A null destination or a start at the end reads nothing.
    EXPECT_EQ(0u, v.ReadInterleavedFromIndex(3, 10, 0));
    EXPECT_EQ(0u, v.ReadInterleavedFromIndex(5, 10, out));
    EXPECT_EQ(4u, v.ReadInterleaved(2, out));
    EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4}), std::vector<int16_t>(out, out + 4));
    EXPECT_EQ(6u, v.ReadInterleavedFromEnd(3, out));
    EXPECT_EQ((std::vector<int16_t>{5, 6, 7, 8, 9, 10}), std::vector<int16_t>(out, out + 6));
    // 99 is capped at the 5 samples per channel, giving 10 values.
    EXPECT_EQ(10u, v.ReadInterleavedFromEnd(99, out));
}

TEST(AudioMultiVectorTest, ChannelWiseOperations) {
    // Two channels of three zeros each.
    AudioMultiVector<int32_t> a(2, 3);
    const int32_t interleaved[] = {1, -1, 2, -2, 3, -3};
    AudioMultiVector<int32_t> b(2);
    b.PushBackInterleaved(interleaved, 6);

    // Appends b from sample 1 on: {2,3} and {-2,-3}.
    a.PushBackFromIndex(b, 1);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 2, 3}), Values(a[0]));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, -2, -3}), Values(a[1]));

    // b's first two samples land at 4 and 5. a held only 5 samples, so it grows by one.
    a.OverwriteAt(b, 2, 4);  // grows to 6
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 2, 1, 2}), Values(a[0]));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, -2, -1, -2}), Values(a[1]));

    // Two samples leave the front and one leaves the back of {0,0,0,2,1,2}.
    a.PopFront(2);
    a.PopBack(1);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 1}), Values(a[0]));
    // Grows a to 5 samples per channel.
    a.AssertSize(5);
    EXPECT_EQ(5u, a.Size());
    a.AssertSize(2);  // never shrinks
    EXPECT_EQ(5u, a.Size());

    AudioMultiVector<int32_t> copy(3);
    // copy has three channels, but only as many as a has are filled, so channel 2 stays empty.
    a.CopyFrom(&copy);
    EXPECT_EQ(Values(a[1]), Values(copy[1]));
    EXPECT_TRUE(copy[2].Empty());

    a.PushBack(b);
    // 5 samples plus b's 3 per channel.
    EXPECT_EQ(8u, a.Size());
    // Leaves two zero samples per channel, whatever the size was before.
    a.Zeros(2);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), Values(a[1]));
    a.Clear();
    EXPECT_TRUE(a.Empty());
}

TEST(AudioMultiVectorDeathTest, BrokenPreconditionsStop) {
    EXPECT_DEATH(AudioMultiVector<int16_t>(0), "N > 0");
    AudioMultiVector<int16_t> two(2, 5);
    AudioMultiVector<int16_t> one(1, 5);
    const int16_t five[] = {1, 2, 3, 4, 5};
    // Five values cannot be split evenly over two channels.
    EXPECT_DEATH(two.PushBackInterleaved(five, 5), "length % Channels\\(\\) == 0");
    EXPECT_DEATH(two.PushBack(one), "Channels\\(\\) == append_this.Channels\\(\\)");
    EXPECT_DEATH(two.PushBackFromIndex(two, 5), "index < append_this.Size\\(\\)");
    EXPECT_DEATH(two.ReadInterleavedFromIndex(6, 1, const_cast<int16_t*>(five)), "start_index <= Size\\(\\)");
    EXPECT_DEATH(two.OverwriteAt(one, 1, 0), "Channels\\(\\) == insert_this.Channels\\(\\)");
    EXPECT_DEATH(one.OverwriteAt(one, 6, 0), "length <= insert_this.Size\\(\\)");
}

// Returns `length` consecutive values starting at `first`.
std::vector<int16_t> Ramp(int16_t first, size_t length) {
    std::vector<int16_t> ramp(length);
    for (size_t i = 0; i < length; ++i) ramp[i] = static_cast<int16_t>(first + i);
    return ramp;
}

TEST(SyncBufferTest, GeometryAndPlayPosition) {
    // Starts full of zeros with its play position at the end, so nothing is waiting to be played.
    SyncBuffer sync(1, 5760);
    EXPECT_EQ(5760u, sync.Size());
    EXPECT_EQ(0u, sync.FutureLength());
    sync.set_next_index(5730);
    EXPECT_EQ(30u, sync.FutureLength());
    // Positions past the size are capped at the size.
    sync.set_next_index(9999);
    EXPECT_EQ(5760u, sync.next_index());
    sync.set_next_index(5730);

    AudioMultiVector<int16_t> block(1);
    const std::vector<int16_t> ramp = Ramp(1, 160);
    block.PushBackInterleaved(ramp.data(), ramp.size());
    // The size is kept: the oldest 160 samples fall off the front and the new ones go at the end.
    // The play position moves back with the audio it pointed at, from 5730 to 5730 - 160 = 5570.
    sync.PushBack(block);
    EXPECT_EQ(5760u, sync.Size());
    EXPECT_EQ(5570u, sync.next_index());
    EXPECT_EQ(160, sync.Channel(0)[5759]);

    int16_t out[400];
    // Only 5760 - 5570 = 190 samples lie ahead of the play position: the 30 zeros that were
    // already there, then the ramp 1 to 160.
    EXPECT_EQ(190u, sync.GetNextAudioInterleaved(400, out));
    EXPECT_EQ(0, out[29]);
    EXPECT_EQ(1, out[30]);
    EXPECT_EQ(0u, sync.FutureLength());
    EXPECT_EQ(0u, sync.GetNextAudioInterleaved(10, out));

    // Pushing more than the play position holds stops it at 0.
    AudioMultiVector<int16_t> long_block(1, 6000);
    sync.PushBack(long_block);
    EXPECT_EQ(0u, sync.next_index());
}

TEST(SyncBufferTest, InsertAndReplaceKeepTheSize) {
    SyncBuffer sync(2, 5760);
    AudioMultiVector<int16_t> audio(2);
    std::vector<int16_t> interleaved(2 * 5760);
    // Sample j of each channel is j % 1000 + 1, which is never 0, so inserted zeros stand out.
    for (size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<int16_t>(i / 2 % 1000 + 1);
    audio.PushBackInterleaved(interleaved.data(), interleaved.size());
    sync.PushBack(audio);  // every sample replaced, play position at 0
    sync.set_next_index(5750);
    sync.set_dtmf_index(100);

    // Ten zeros go in at 0 and the last ten samples fall off the end. The positions after the
    // insertion point move up by ten.
    sync.InsertZerosAtIndex(10, 0);
    EXPECT_EQ(5760u, sync.Size());
    EXPECT_EQ(5760u, sync.next_index());  // moved, capped at the end
    EXPECT_EQ(110u, sync.dtmf_index());
    EXPECT_EQ(0, sync.Channel(1)[9]);
    EXPECT_EQ(1, sync.Channel(1)[10]);
    EXPECT_EQ((5749 % 1000) + 1, sync.Channel(0)[5759]);  // the last 10 samples are gone

    sync.set_next_index(100);
    sync.InsertZerosAtIndex(50, 200);  // behind the play position: it stays
    EXPECT_EQ(100u, sync.next_index());
    EXPECT_EQ(110u, sync.dtmf_index());
    // Zeros at the front move both positions up by 5.
    sync.PushFrontZeros(5);
    EXPECT_EQ(105u, sync.next_index());
    EXPECT_EQ(115u, sync.dtmf_index());
    sync.InsertZerosAtIndex(100, 99999);  // position capped to the end: nothing to insert
    EXPECT_EQ(5760u, sync.Size());

    AudioMultiVector<int16_t> ones(2, 20);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 20; ++i) ones[c][i] = 7;
    }
    // Writes from 5750 on; only 10 samples fit before the end.
    sync.ReplaceAtIndex(ones, 5750);  // 20 capped to 10
    EXPECT_EQ(5760u, sync.Size());
    EXPECT_EQ(7, sync.Channel(1)[5759]);
    // With an explicit length of 3, only samples 0 to 2 change.
    sync.ReplaceAtIndex(ones, 3, 0);
    EXPECT_EQ(7, sync.Channel(0)[2]);
    EXPECT_NE(7, sync.Channel(0)[3]);

    int16_t out[4];
    sync.set_next_index(5758);
    // The request counts interleaved values, while the return counts samples per channel. From
    // 5758, 2 samples per channel remain, which fill all 4 outputs.
    EXPECT_EQ(2u, sync.GetNextAudioInterleaved(4, out));
    EXPECT_EQ((std::vector<int16_t>{7, 7, 7, 7}), std::vector<int16_t>(out, out + 4));
}

TEST(SyncBufferTest, TimestampsDtmfAndFlush) {
    SyncBuffer sync(1, 100);
    sync.set_end_timestamp(4294967290u);
    sync.IncreaseEndTimestamp(100);
    // The end timestamp wraps modulo 2^32: 4294967290 + 100 - 4294967296 = 94.
    EXPECT_EQ(94u, sync.end_timestamp());
    sync.set_dtmf_index(500);
    // The DTMF index is capped at the size.
    EXPECT_EQ(100u, sync.dtmf_index());
    AudioMultiVector<int16_t> block(1, 30);
    sync.PushBack(block);
    // Pushing 30 samples moves the DTMF index back by 30, like the play position.
    EXPECT_EQ(70u, sync.dtmf_index());
    sync.set_next_index(10);
    sync.Channel(0)[3] = 99;
    // Flush zeroes the samples, moves the play position to the end and resets both the end
    // timestamp and the DTMF index, while the size stays the same.
    sync.Flush();
    EXPECT_EQ(100u, sync.next_index());
    EXPECT_EQ(0u, sync.end_timestamp());
    EXPECT_EQ(0u, sync.dtmf_index());
    EXPECT_EQ(0, sync.Channel(0)[3]);
    EXPECT_EQ(100u, sync.Size());
}

TEST(SyncBufferDeathTest, NextAudioNeedsAnOutput) {
    SyncBuffer sync(1, 10);
    // A null output stops the process.
    EXPECT_DEATH(sync.GetNextAudioInterleaved(1, 0), "output");
}

}  // namespace
}  // namespace webrtc
