// The signals: each form's samples at hand-computed sample numbers in both encodings (ties,
// clamping, NaN), the fast generators against the formulas over long runs, the lines that are
// refused, and the tolerance a receiver applies.

#include "protocol/Signals.h"

#include "common/ConvertUtilsBasic.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr std::int32_t IntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t IntMax = std::numeric_limits<std::int32_t>::max();

// A file signal's numbers in a file of the test's own; removed at the end.
class TNumberFile {
public:
    // The name joins the process id and a per-process counter, so parallel test processes and
    // several files in one test do not share a path.
    explicit TNumberFile(const std::string& Text)
        : FPath(std::filesystem::temp_directory_path() /
                ("daqemu-signal-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++) +
                 ".txt")) {
        // Binary mode keeps "\r\n" as written, so the parser sees the carriage returns the text
        // holds.
        std::ofstream(FPath, std::ios::binary) << Text;
    }
    // std::filesystem::remove on a path already gone returns false rather than throwing, so a test
    // may delete the file first.
    ~TNumberFile() { std::filesystem::remove(FPath); }
    std::string Path() const { return FPath.string(); }

private:
    // Shared by all instances; inline lets it be defined inside the class.
    static inline int Counter = 0;
    std::filesystem::path FPath;
};

// Sample K of Line, written in a run of 9 samples with K in its middle, so that the run's start and
// the batches of the fast path do not decide the value.
std::array<std::uint8_t, 4> SampleAt(const TSignal& Signal, TSampleType Type, std::int64_t K,
                                     double Rate, std::uint64_t Seed = 0, std::size_t Channel = 0) {
    // Nine samples of 4 bytes starting at K - 4, so K is the fifth and its bytes are 16..19.
    std::array<std::uint8_t, 9 * 4> Run{};
    // Seed and Rate go in through the context; K - 4 may be negative, which the special form's k =
    // -1 case reaches.
    FillSignal(Signal, {.Seed = Seed, .Rate = Rate}, Channel, Type, K - 4, Run);
    std::array<std::uint8_t, 4> One{};
    std::copy(Run.begin() + 16, Run.begin() + 20, One.begin());
    return One;
}

struct TValueCase {
    std::string Line;
    double Rate;
    std::int64_t K;
    float Float;      // the 32fs sample (NaN: any NaN)
    std::int32_t Int; // the 32is sample
};

// gtest prints a parameter through PrintTo, so a failing case names its line, rate and sample
// number instead of raw bytes.
void PrintTo(const TValueCase& Case, std::ostream* Out) {
    *Out << '"' << Case.Line << "\" at rate " << Case.Rate << ", k = " << Case.K;
}

class TSignalValueTest : public ::testing::TestWithParam<TValueCase> {};

TEST_P(TSignalValueTest, BothEncodingsCarryTheHandComputedValue) {
    const TValueCase& Case = GetParam();
    const TSignal Signal = ParseSignalLine(Case.Line);
    const auto Float =
        LoadLittleEndian<float>(SampleAt(Signal, stFloat32, Case.K, Case.Rate).data());
    // NaN never equals itself, so only its being NaN is checked.
    if (std::isnan(Case.Float))
        EXPECT_TRUE(std::isnan(Float)) << Float;
    else
        EXPECT_EQ(Float, Case.Float);
    // 32is is read back as signed, so clamped and negative values compare directly.
    EXPECT_EQ(LoadLittleEndian<std::int32_t>(SampleAt(Signal, stInt32, Case.K, Case.Rate).data()),
              Case.Int);
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Traces: the counter's 16777217 = 2^24 + 1 has no float form and rounds to 16777216, while 2^31
// wraps to IntMin in 32is. With a 1 kHz rate and 50 Hz, the period is 20 samples, so k = 5 and 15
// fall at a quarter and three quarters. frequency=0 with phase=30 gives 1 + 2 sin 30° = 2, the
// phase being in degrees. 0.49999999999999994 becomes 0.5 as a float but 0 in 32is, so 32is rounds
// the double. For special, k = -1 takes item 6 of 7 and item 3 of 4.
INSTANTIATE_TEST_SUITE_P(
    Forms, TSignalValueTest,
    ::testing::Values(
        // counter keeps the encodings of the sample numbers
        TValueCase{"", 1, 16777217, 16777216.0F, 16777217},
        TValueCase{"Counter", 1, 2147483648, 2147483648.0F, IntMin},
        // sine: 10 sin(2 pi 50 t) at 1 kHz is a quarter turn every 5 samples
        TValueCase{"sine amplitude=10 frequency=50", 1000, 0, 0.0F, 0},
        TValueCase{"sine amplitude=10 frequency=50", 1000, 5, 10.0F, 10},
        TValueCase{"sine amplitude=10 frequency=50", 1000, 15, -10.0F, -10},
        TValueCase{"SINE frequency=0 offset=1 amplitude=2 phase=30", 7, 123, 2.0F, 2},
        // sine beyond the double range: NaN, which 32is carries as 0
        TValueCase{"sine frequency=1e308", 1, 2, NaN, 0},
        // square: ties go away from zero in 32is
        TValueCase{"square amplitude=0.5 offset=2 duty=0.25", 8, 0, 2.5F, 3},
        TValueCase{"square amplitude=0.5 offset=2 duty=0.25", 8, 1, 2.5F, 3},
        TValueCase{"square amplitude=0.5 offset=2 duty=0.25", 8, 2, 1.5F, 2},
        TValueCase{"square amplitude=0.5 offset=-2", 8, 4, -2.5F, -3},
        TValueCase{"square amplitude=0.5 offset=-2", 8, 13, -2.5F, -3},
        TValueCase{"square amplitude=0.5 offset=-2", 8, 3, -1.5F, -2},
        // triangle: 0 at k = 0, up to A at a quarter, down to -A at three quarters
        TValueCase{"triangle amplitude=4", 8, 0, 0.0F, 0},
        TValueCase{"triangle amplitude=4", 8, 1, 2.0F, 2},
        TValueCase{"triangle amplitude=4", 8, 2, 4.0F, 4},
        TValueCase{"triangle amplitude=4", 8, 4, 0.0F, 0},
        TValueCase{"triangle amplitude=4", 8, 6, -4.0F, -4},
        TValueCase{"triangle amplitude=4", 8, 9, 2.0F, 2},
        // sawtooth: from O - A up to just below O + A
        TValueCase{"sawtooth amplitude=3 offset=1", 4, 0, -2.0F, -2},
        TValueCase{"sawtooth amplitude=3 offset=1", 4, 1, -0.5F, -1},
        TValueCase{"sawtooth amplitude=3 offset=1", 4, 3, 2.5F, 3},
        TValueCase{"sawtooth amplitude=3 offset=1", 4, 6, 1.0F, 1},
        // constant: ties, clamping to 32 bits, the float range
        TValueCase{"constant value=2.5", 1, 9, 2.5F, 3},
        TValueCase{"constant value=-2.5", 1, 9, -2.5F, -3},
        TValueCase{"constant value=0.49999999999999994", 1, 9, 0.5F, 0},
        TValueCase{"constant value=3e9", 1, 0, 3e9F, IntMax},
        TValueCase{"constant value=-1e10", 1, 0, -1e10F, IntMin},
        TValueCase{"constant value=1e39", 1, 0, Inf, IntMax},
        TValueCase{"constant value=-1e39", 1, 0, -Inf, IntMin},
        // beyond the largest float but below the midpoint to 2^128, and on that midpoint (a tie
        // that goes to the even neighbour: the infinity)
        TValueCase{"constant value=3.4028235e38", 1, 0, std::numeric_limits<float>::max(), IntMax},
        TValueCase{"constant value=3.4028235677973366e38", 1, 0, Inf, IntMax},
        TValueCase{"constant", 1, 0, 0.0F, 0},
        // noise: SplitMix64 and Box-Muller, worked out apart for seed 0
        TValueCase{"noise amplitude=1000", 1, 0, -1393.74536F, -1394},
        // special: the items k mod 7 (32fs) and k mod 4 (32is)
        TValueCase{"special", 1, 0, NaN, IntMin}, TValueCase{"special", 1, 1, Inf, IntMax},
        TValueCase{"special", 1, 2, -Inf, 0}, TValueCase{"special", 1, 3, -0.0F, -1},
        TValueCase{"special", 1, 4, std::numeric_limits<float>::denorm_min(), IntMin},
        TValueCase{"special", 1, 5, std::numeric_limits<float>::max(), IntMax},
        TValueCase{"special", 1, 6, -std::numeric_limits<float>::max(), 0},
        TValueCase{"special", 1, 7, NaN, -1},
        TValueCase{"special", 1, -1, -std::numeric_limits<float>::max(), -1}));

// EXPECT_EQ on floats cannot tell -0 from 0 or tell NaNs apart, so the bits are compared:
// 0x7FC00000 is the quiet NaN with an empty payload, and 0x80000000 is the sign bit alone.
TEST(TSignalValueTest, SpecialCarriesTheQuietNaNAndNegativeZeroBitForBit) {
    const TSignal Special = ParseSignalLine("special");
    EXPECT_EQ(LoadLittleEndian<std::uint32_t>(SampleAt(Special, stFloat32, 7, 1).data()),
              0x7FC00000U);
    EXPECT_EQ(LoadLittleEndian<std::uint32_t>(SampleAt(Special, stFloat32, 3, 1).data()),
              0x80000000U);
}

TEST(TSignalValueTest, NoiseDependsOnSeedChannelAndSampleNumberOnly) {
    // Worked out apart (Python, double precision) for seed 42, amplitude 1000.
    struct TNoise {
        std::size_t Channel;
        std::int64_t K;
        double Value;
    };
    const TSignal Noise = ParseSignalLine("noise amplitude=1000");
    for (const TNoise& N :
         {TNoise{0, 0, -1115.1760130848513}, TNoise{0, 1, 471.8570372408095},
          TNoise{0, 1000, 229.07821069526946}, TNoise{1, 0, -512.6067055774731},
          TNoise{1, 1, 757.6782026788526}, TNoise{1, 1000, -1097.3753833754402}}) {
        // Each value is checked at two rates and must not change, so the rate does not enter the
        // noise.
        for (const double Rate : {1.0, 44100.0}) {
            // 32is must equal the double rounded to nearest, while 32fs may differ from the double
            // by 1e-4 after rounding to float.
            EXPECT_EQ(LoadLittleEndian<std::int32_t>(
                          SampleAt(Noise, stInt32, N.K, Rate, 42, N.Channel).data()),
                      std::lround(N.Value))
                << "channel " << N.Channel << ", k = " << N.K;
            EXPECT_NEAR(LoadLittleEndian<float>(
                            SampleAt(Noise, stFloat32, N.K, Rate, 42, N.Channel).data()),
                        N.Value, 1e-4)
                << "channel " << N.Channel << ", k = " << N.K;
        }
    }
}

TEST(TSignalValueTest, FileNumbersRepeatInBothEncodings) {
    // The comment, the blank line and the blanks and carriage return around numbers are skipped,
    // leaving 1.5, -2.5 and 3e9, which repeat from K = 3.
    const TNumberFile File("# volts\n 1.5 \r\n\n-2.5\n\t3e9\n");
    const TSignal Signal = ParseSignalLine("file path=" + File.Path());
    const std::vector<std::pair<float, std::int32_t>> Expected{
        {1.5F, 2}, {-2.5F, -3}, {3e9F, IntMax}, {1.5F, 2}, {-2.5F, -3}};
    for (std::int64_t K = 0; K < 5; ++K) {
        EXPECT_EQ(LoadLittleEndian<float>(SampleAt(Signal, stFloat32, K, 1).data()),
                  Expected[static_cast<std::size_t>(K)].first);
        EXPECT_EQ(LoadLittleEndian<std::int32_t>(SampleAt(Signal, stInt32, K, 1).data()),
                  Expected[static_cast<std::size_t>(K)].second);
    }
    // Read when the line is read: the file may go afterwards.
    std::filesystem::remove(File.Path());
    // K = 4 is the second number again, -2.5, taken from what parsing kept after the file was
    // removed.
    EXPECT_EQ(LoadLittleEndian<float>(SampleAt(Signal, stFloat32, 4, 1).data()), -2.5F);
}

// The fast generators against the formulas in double precision, over long runs that cross many
// batches, far from sample 0 too (the phase F t grows, and with it the rounding).
TEST(TSignalGeneratorTest, EverySampleOfALongRunIsAcceptedAgainstTheFormula) {
    for (const char* Line :
         {"sine amplitude=10 frequency=50",
          "sine amplitude=1e6 offset=-3 frequency=1234.5 phase=-77",
          "triangle amplitude=7 frequency=13.7 offset=0.25", "sawtooth amplitude=100 frequency=3.3",
          "square amplitude=2 frequency=9.9 duty=0.3", "noise amplitude=3 offset=1",
          "noise amplitude=1e9"}) {
        const TSignal Signal = ParseSignalLine(Line);
        for (const std::int64_t First : {std::int64_t{0}, std::int64_t{123456789012}}) {
            for (const TSampleType Type : {stFloat32, stInt32}) {
                constexpr std::size_t Count = 100000;
                std::vector<std::uint8_t> Samples(Count * 4);
                const TSignalContext Context{.Seed = 7, .Rate = 48000.0};
                // Channel 3 and seed 7 reach FillSignal and SampleAccepted alike, so both compute
                // the same samples.
                FillSignal(Signal, Context, 3, Type, First, Samples);
                std::size_t Rejected = 0;
                // A sample generated alone has the bytes it has in the run: its value is a
                // function of its number, not of where a packet starts.
                std::size_t Differing = 0;
                for (std::size_t J = 0; J < Count; ++J) {
                    std::array<std::uint8_t, 4> Expected{};
                    // SampleAccepted checks the run's sample against the formula and writes into
                    // Expected the sample as computed alone.
                    Rejected += !SampleAccepted(Signal, Context, 3, Type,
                                                First + static_cast<std::int64_t>(J),
                                                Samples.data() + J * 4, Expected.data());
                    // memcmp compares bytes, so NaN payloads and the sign of zero must match too.
                    Differing += std::memcmp(Expected.data(), Samples.data() + J * 4, 4) != 0;
                }
                EXPECT_EQ(Rejected, 0u) << Line << " from " << First << " as type " << int(Type);
                EXPECT_EQ(Differing, 0u) << Line << " from " << First << " as type " << int(Type);
            }
        }
    }
}

// One tolerance check: the received bits for sample K of Line, and whether SampleAccepted should
// pass them.
struct TAcceptCase {
    std::string Name;
    std::string Line;
    double Rate;
    std::int64_t K;
    TSampleType Type;
    std::uint32_t Received; // the sample's bits
    bool Accepted;
};

void PrintTo(const TAcceptCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class TSampleAcceptedTest : public ::testing::TestWithParam<TAcceptCase> {};

TEST_P(TSampleAcceptedTest, TheToleranceOfTheForm) {
    const TAcceptCase& Case = GetParam();
    std::array<std::uint8_t, 4> Received{};
    // The bits are stored little-endian, the byte order the samples carry.
    StoreLittleEndian(Received.data(), Case.Received);
    std::array<std::uint8_t, 4> Expected{};
    // Seed 0 and channel 0 throughout, so the noise case compares against seed 0's first value.
    EXPECT_EQ(SampleAccepted(ParseSignalLine(Case.Line), {.Seed = 0, .Rate = Case.Rate}, 0,
                             Case.Type, Case.K, Received.data(), Expected.data()),
              Case.Accepted);
}

// The float overload gives the IEEE bits, so adding n to the result moves the value n units in the
// last place; the int overload gives the two's-complement bits.
std::uint32_t Bits(float Value) {
    return std::bit_cast<std::uint32_t>(Value);
}
std::uint32_t Bits(std::int32_t Value) {
    return static_cast<std::uint32_t>(Value);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TSampleAcceptedTest,
    ::testing::Values(
        // a computed value on a half: either neighbour, nothing further
        TAcceptCase{"SineOnAHalfTakesTheLowerNeighbour", "sine frequency=0 offset=0.5", 1, 3,
                    stInt32, Bits(0), true},
        TAcceptCase{"SineOnAHalfTakesTheUpperNeighbour", "sine frequency=0 offset=0.5", 1, 3,
                    stInt32, Bits(1), true},
        TAcceptCase{"SineOnAHalfNotTwoAway", "sine frequency=0 offset=0.5", 1, 3, stInt32, Bits(2),
                    false},
        TAcceptCase{"SineAwayFromAHalfIsExact", "sine frequency=0 offset=0.25", 1, 3, stInt32,
                    Bits(1), false},
        // 32fs: 2 units in the last place, or 2^-20 of the scale
        TAcceptCase{"SineTwoUlpsOff", "sine frequency=0 phase=90 amplitude=1e-30", 1, 0, stFloat32,
                    Bits(1e-30F) + 2, true},
        TAcceptCase{"SineThreeUlpsOffButWithinTheScale", "sine frequency=0 phase=90", 1, 0,
                    stFloat32, Bits(1.0F) + 3, true},
        TAcceptCase{"SineBeyondTheScale", "sine frequency=0 phase=90", 1, 0, stFloat32,
                    Bits(1.001F), false},
        TAcceptCase{"NoiseOneUlpOff", "noise", 1, 0, stFloat32, Bits(-1.39374530F) + 1, true},
        // at a jump either side's value counts, elsewhere only its own
        TAcceptCase{"SquareAtItsDutyEdgeTakesTheHighSide", "square", 4, 2, stFloat32, Bits(1.0F),
                    true},
        TAcceptCase{"SquareAtItsDutyEdgeTakesTheLowSide", "square", 4, 2, stFloat32, Bits(-1.0F),
                    true},
        TAcceptCase{"SquareAwayFromAnEdgeIsExact", "square", 4, 1, stFloat32, Bits(-1.0F), false},
        TAcceptCase{"SawtoothAtItsJumpTakesTheTop", "sawtooth", 4, 4, stInt32, Bits(1), true},
        TAcceptCase{"SawtoothAwayFromItsJump", "sawtooth", 4, 1, stInt32, Bits(1), false},
        // exact forms, and NaN for NaN
        TAcceptCase{"CounterIsExact", "", 1, 5, stInt32, Bits(6), false},
        TAcceptCase{"ConstantIsExact", "constant value=1", 1, 5, stFloat32, Bits(1.0F) + 1, false},
        TAcceptCase{"AnyNaNMatchesNaN", "special", 1, 0, stFloat32, 0x7FC00001U, true},
        TAcceptCase{"NaNIsNoInfinity", "special", 1, 1, stFloat32, 0x7FC00000U, false}),
    [](const ::testing::TestParamInfo<TAcceptCase>& Info) { return Info.param.Name; });

struct TRefusedCase {
    std::string Line;
    std::string Message;
};

void PrintTo(const TRefusedCase& Case, std::ostream* Out) {
    *Out << '"' << Case.Line << '"';
}

class TSignalLineTest : public ::testing::TestWithParam<TRefusedCase> {};

// The whole message must match, not only the exception type.
TEST_P(TSignalLineTest, ARefusedLineSaysWhy) {
    const TRefusedCase& Case = GetParam();
    try {
        ParseSignalLine(Case.Line);
        ADD_FAILURE() << "accepted";
    } catch (const ESignalError& E) {
        EXPECT_EQ(std::string(E.what()), Case.Message);
    }
}

// Names match regardless of case but keys do not, as 'Amplitude' shows. 1e999 overflows the double
// and is refused like inf. The last two cases reach the file system, and the first of them carries
// the system's error text.
INSTANTIATE_TEST_SUITE_P(
    Lines, TSignalLineTest,
    ::testing::Values(
        TRefusedCase{"wobble amplitude=1",
                     "unknown signal 'wobble' (counter, sine, square, triangle, sawtooth, "
                     "constant, noise, special or file)"},
        TRefusedCase{"sine amp=3", "sine takes amplitude, frequency, offset, phase, not 'amp'"},
        TRefusedCase{"sine duty=0.5", "sine takes amplitude, frequency, offset, phase, not 'duty'"},
        TRefusedCase{"sine Amplitude=1",
                     "sine takes amplitude, frequency, offset, phase, not 'Amplitude'"},
        TRefusedCase{"special value=1", "special takes no keys, not 'value'"},
        TRefusedCase{"sine amplitude=1 amplitude=2", "amplitude is given twice"},
        TRefusedCase{"sine amplitude", "'amplitude' is no key=value pair"},
        TRefusedCase{"sine amplitude=", "amplitude takes a finite decimal number, not ''"},
        TRefusedCase{"sine amplitude=nan", "amplitude takes a finite decimal number, not 'nan'"},
        TRefusedCase{"sine amplitude=-inf", "amplitude takes a finite decimal number, not '-inf'"},
        TRefusedCase{"sine amplitude=1e999",
                     "amplitude takes a finite decimal number, not '1e999'"},
        TRefusedCase{"sine amplitude=0x10", "amplitude takes a finite decimal number, not '0x10'"},
        TRefusedCase{"sine amplitude=1,5", "amplitude takes a finite decimal number, not '1,5'"},
        TRefusedCase{"sine amplitude=+-1", "amplitude takes a finite decimal number, not '+-1'"},
        TRefusedCase{"sine frequency=-1", "frequency takes 0 or more, not '-1'"},
        TRefusedCase{"square duty=1.5", "duty takes 0 to 1, not '1.5'"},
        TRefusedCase{"file", "file takes path=FILE"},
        TRefusedCase{"file path=", "file takes path=FILE"},
        TRefusedCase{"file name=x", "file takes path=FILE"},
        TRefusedCase{"file path=/nonexistent/daqemu",
                     "file '/nonexistent/daqemu': No such file or directory"},
        TRefusedCase{"file path=/", "file '/' is not a regular file"}));

// Defaults shown here are frequency 1, square duty 0.5 and amplitude 1. Keys may come in any
// order, and numbers may lack leading or trailing digits, as '-.5' and '2.'.
TEST(TSignalLineTest, KeysInAnyOrderNamesInAnyCaseNumbersInEveryDecimalForm) {
    const TSignal Sine = ParseSignalLine("  SiNe\tphase=-.5 offset=+1.5e1  amplitude=2. ");
    EXPECT_EQ(Sine.Form, sfSine);
    EXPECT_EQ(Sine.Amplitude, 2.0);
    EXPECT_EQ(Sine.Offset, 15.0);
    EXPECT_EQ(Sine.Phase, -0.5);
    EXPECT_EQ(Sine.Frequency, 1.0);
    const TSignal Square = ParseSignalLine("square");
    EXPECT_EQ(Square.Duty, 0.5);
    EXPECT_EQ(Square.Amplitude, 1.0);
    // A line of only blanks parses as the counter.
    EXPECT_EQ(ParseSignalLine(" \t ").Form, sfCounter);
}

// The file is read while the line is parsed, so each bad file is refused there, with the 1-based
// number of the offending line.
TEST(TSignalLineTest, AFileThatCannotServeIsRefusedWithItsLine) {
    const TNumberFile Empty("# nothing but a comment\n\n");
    const TNumberFile Word("1\nvolts\n");
    const TNumberFile Infinite("1\ninf\n");
    for (const auto& [File, Message] :
         {std::pair{&Empty, " holds no number"},
          std::pair{&Word, " line 2: not a finite decimal number"},
          std::pair{&Infinite, " line 2: not a finite decimal number"}}) {
        try {
            ParseSignalLine("file path=" + File->Path());
            ADD_FAILURE() << "accepted " << File->Path();
        } catch (const ESignalError& E) {
            EXPECT_EQ(std::string(E.what()), "file '" + File->Path() + "'" + Message);
        }
    }
}

TEST(TSignalLineTest, APathKeepsItsBlanks) {
    const TNumberFile File("4\n");
    // The copy's name ends in a blank, so the path must run from after 'path=' to the line's end
    // without trimming.
    const std::filesystem::path Spaced = File.Path() + " with blanks ";
    std::filesystem::copy_file(File.Path(), Spaced);
    const TSignal Signal = ParseSignalLine("file path=" + Spaced.string());
    // Removing the copy before the check shows the numbers were read at parse time.
    std::filesystem::remove(Spaced);
    EXPECT_EQ(Signal.File->Ints, std::vector<std::int32_t>{4});
}

TEST(TSignalLineTest, AListNamesItsBadLineAndEmptyLinesAreCounters) {
    const std::vector<std::string> Lines{"", "noise", "  "};
    // Empty and blank entries both become counters.
    const std::vector<TSignal> Signals = ParseSignalLines("signals1", Lines);
    ASSERT_EQ(Signals.size(), 3u);
    EXPECT_EQ(Signals[0].Form, sfCounter);
    EXPECT_EQ(Signals[1].Form, sfNoise);
    EXPECT_EQ(Signals[2].Form, sfCounter);
    const std::vector<std::string> Bad{"sine", "", "sine amp=3"};
    try {
        // The message puts the list's name, the 1-based line number and the quoted line before the
        // line's own error.
        ParseSignalLines("signals2", Bad);
        ADD_FAILURE() << "accepted";
    } catch (const ESignalError& E) {
        EXPECT_EQ(std::string(E.what()),
                  "signals2 line 3 \"sine amp=3\": sine takes amplitude, frequency, offset, "
                  "phase, not 'amp'");
    }
}

} // namespace
