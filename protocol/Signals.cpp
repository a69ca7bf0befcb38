#include "protocol/Signals.h"

#include "common/ConvertUtilsBasic.h"
#include "common/StringUtils.h"
#include "protocol/SampleLoop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <system_error>

namespace {

constexpr double TwoPi = 2.0 * std::numbers::pi;

bool IsBlank(char C) {
    return C == ' ' || C == '\t';
}

std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && (IsBlank(Text.front()) || Text.front() == '\r'))
        Text.remove_prefix(1);
    while (!Text.empty() && (IsBlank(Text.back()) || Text.back() == '\r'))
        Text.remove_suffix(1);
    return Text;
}

// A C-locale decimal (sign, digits, ".", exponent) that is finite; nothing for any other text,
// "nan", "inf" and hexadecimal among them.
std::optional<double> DecimalNumber(std::string_view Text) {
    // from_chars takes no "+" but the exponent's.
    if (Text.starts_with('+')) {
        Text.remove_prefix(1);
        if (Text.starts_with('-'))
            return std::nullopt;
    }
    if (Text.empty() || Text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
        Text.front() == '+')
        return std::nullopt;
    double Value = 0.0;
    const auto [Stop, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || Stop != Text.data() + Text.size() || !std::isfinite(Value))
        return std::nullopt;
    return Value;
}

struct TFormDef {
    std::string_view Name;
    TSignalForm Form;
    std::array<std::string_view, 4> Keys;
};

constexpr std::array<TFormDef, 9> Forms{{
    {"counter", sfCounter, {}},
    {"sine", sfSine, {"amplitude", "frequency", "offset", "phase"}},
    {"square", sfSquare, {"amplitude", "frequency", "offset", "duty"}},
    {"triangle", sfTriangle, {"amplitude", "frequency", "offset"}},
    {"sawtooth", sfSawtooth, {"amplitude", "frequency", "offset"}},
    {"constant", sfConstant, {"value"}},
    {"noise", sfNoise, {"amplitude", "offset"}},
    {"special", sfSpecial, {}},
    {"file", sfFile, {}},
}};

std::string KeyList(const TFormDef& Def) {
    std::string List;
    for (const std::string_view Key : Def.Keys) {
        if (Key.empty())
            break;
        List += (List.empty() ? "" : ", ") + std::string(Key);
    }
    return List.empty() ? "no keys" : List;
}

double& Field(TSignal& Signal, std::string_view Key) {
    if (Key == "amplitude")
        return Signal.Amplitude;
    if (Key == "frequency")
        return Signal.Frequency;
    if (Key == "offset")
        return Signal.Offset;
    if (Key == "phase")
        return Signal.Phase;
    if (Key == "duty")
        return Signal.Duty;
    return Signal.Value;
}

std::shared_ptr<const TSignalFile> ReadSignalFile(const std::string& Path) {
    const std::string Name = "file '" + Path + "'";
    std::error_code Error;
    const std::filesystem::file_status Status = std::filesystem::status(Path, Error);
    if (Error)
        throw ESignalError(Name + ": " + Error.message());
    // A FIFO or a device would hold the operator's set, or never end.
    if (!std::filesystem::is_regular_file(Status))
        throw ESignalError(Name + " is not a regular file");
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream)
        throw ESignalError(Name + " cannot be read");
    auto File = std::make_shared<TSignalFile>();
    std::string Line;
    for (std::size_t LineNumber = 1; std::getline(Stream, Line); ++LineNumber) {
        const std::string_view Text = TrimBlanks(Line);
        if (Text.empty() || Text.starts_with('#'))
            continue;
        // The line's text is left out of the message: the file may be anything the process can
        // read, and the message goes back to whoever set the line.
        const std::optional<double> Value = DecimalNumber(Text);
        if (!Value)
            throw ESignalError(Name + " line " + std::to_string(LineNumber) +
                               ": not a finite decimal number");
        if (File->Floats.size() == MaxSignalFileValues)
            throw ESignalError(Name + " holds more than " + std::to_string(MaxSignalFileValues) +
                               " numbers");
        File->Floats.push_back(FloatSample(*Value));
        File->Ints.push_back(IntSample(*Value));
    }
    if (Stream.bad())
        throw ESignalError(Name + " cannot be read to its end");
    if (File->Floats.empty())
        throw ESignalError(Name + " holds no number");
    File->Floats.shrink_to_fit();
    File->Ints.shrink_to_fit();
    return File;
}

// K modulo N, from 0 to N - 1 also for a negative K.
std::size_t Wrap(std::int64_t K, std::size_t N) {
    const std::int64_t Rest = K % static_cast<std::int64_t>(N);
    return static_cast<std::size_t>(Rest < 0 ? Rest + static_cast<std::int64_t>(N) : Rest);
}

double Frac(double X) {
    return X - std::floor(X);
}

// SplitMix64's finaliser.
std::uint64_t Mix(std::uint64_t Z) {
    Z += 0x9E3779B97F4A7C15ULL;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
}

std::uint64_t NoiseBase(const TSignalContext& Context, std::size_t Channel) {
    return Context.Seed + Mix(std::uint64_t{Channel} + 1);
}

constexpr std::array<float, 7> SpecialFloats{
    std::bit_cast<float>(0x7FC00000U),        std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),  -0.0F,
    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max()};
constexpr std::array<std::int32_t, 4> SpecialInts{std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max(), 0, -1};

// The encodings, inline so that the sample loops vectorise them.
inline float NearestFloat(double Value) {
    // From FLT_MAX plus half its last place on, the nearest float is the infinity; below that a
    // value beyond FLT_MAX rounds to it. Said here since the conversion of a value beyond the
    // range is undefined in C++.
    constexpr double Max = std::numeric_limits<float>::max();
    constexpr double Overflow = 0x1p128 - 0x1p103;
    // Written as a minimum, a maximum and one test of the magnitude, which vectorise to a handful
    // of instructions; a NaN passes the clamps (std::min and std::max return their first operand).
    const auto Near = static_cast<float>(std::min(std::max(Value, -Max), Max));
    constexpr float Inf = std::numeric_limits<float>::infinity();
    const float Beyond = Value > 0 ? Inf : -Inf;
    return std::fabs(Value) >= Overflow ? Beyond : Near;
}

inline std::int32_t NearestInt(double Value) {
    double V = Value == Value ? Value : 0.0;
    V = std::min(std::max(V, -2147483648.0), 2147483647.0);
    // Halves away from zero: the largest double below one half, added away from zero, carries a
    // value to the next integer exactly when its fraction is a half or more (a sum that lands on
    // a tie rounds to the even, whole side), and the conversion truncates.
    constexpr double BelowHalf = 0.49999999999999994;
    return static_cast<std::int32_t>(V + (V < 0.0 ? -BelowHalf : BelowHalf));
}

// The fast path of the computed forms. They work on batches of doubles that fit the first-level
// cache, written as plain loops over arrays so that the compilers vectorise them; no libm call
// but floor and sqrt, which are single instructions.
constexpr std::size_t Batch = 256;
using TBatch = std::array<double, Batch>;

// sin(2*pi*X) for any finite X: X is reduced to a quarter turn around 0 by symmetry, exactly, and
// the Taylor series to the 21st power is within 2e-18 there.
inline double SinTurns(double X) {
    const double R = X - std::floor(X + 0.5); // [-0.5, 0.5]
    const double A = std::fabs(R);
    const double Z = TwoPi * std::copysign(std::min(A, 0.5 - A), R); // [-pi/2, pi/2]
    const double Z2 = Z * Z;
    constexpr auto C = [](int N) {
        double F = 1.0;
        for (int I = 2; I <= N; ++I)
            F *= I;
        return ((N / 2) % 2 == 0 ? 1.0 : -1.0) / F;
    };
    double P = C(21);
    P = P * Z2 + C(19);
    P = P * Z2 + C(17);
    P = P * Z2 + C(15);
    P = P * Z2 + C(13);
    P = P * Z2 + C(11);
    P = P * Z2 + C(9);
    P = P * Z2 + C(7);
    P = P * Z2 + C(5);
    P = P * Z2 + C(3);
    P = P * Z2 + 1.0;
    return Z * P;
}

// An integer below 2^53 + 1 as a double, exactly, in 64-bit integer and double operations only
// (no conversion instruction for them below AVX-512).
inline double ExactDouble(std::uint64_t N) {
    constexpr std::uint64_t Magic = 0x4330000000000000ULL; // 2^52
    const double High = std::bit_cast<double>(Magic | (N >> 32)) - 0x1p52;
    const double Low = std::bit_cast<double>(Magic | (N & 0xFFFFFFFFULL)) - 0x1p52;
    return High * 0x1p32 + Low;
}

// ln(X) for X from 2^-53 to 1: the exponent and the series of atanh((M - 1) / (M + 1)) for the
// significand M brought within sqrt(1/2) to sqrt(2), within 1e-15.
inline double LogUnit(double X) {
    const auto Bits = std::bit_cast<std::uint64_t>(X);
    double Exponent = std::bit_cast<double>(0x4330000000000000ULL | (Bits >> 52)) - 0x1p52 - 1023;
    double M = std::bit_cast<double>((Bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
    const bool Above = M > std::numbers::sqrt2;
    M = Above ? M * 0.5 : M;
    Exponent = Above ? Exponent + 1.0 : Exponent;
    const double S = (M - 1.0) / (M + 1.0);
    const double S2 = S * S;
    double P = 2.0 / 21;
    P = P * S2 + 2.0 / 19;
    P = P * S2 + 2.0 / 17;
    P = P * S2 + 2.0 / 15;
    P = P * S2 + 2.0 / 13;
    P = P * S2 + 2.0 / 11;
    P = P * S2 + 2.0 / 9;
    P = P * S2 + 2.0 / 7;
    P = P * S2 + 2.0 / 5;
    P = P * S2 + 2.0 / 3;
    P = P * S2 + 2.0;
    return Exponent * std::numbers::ln2 + S * P;
}

// The phase F * t of the samples First, First + 1, ... in cycles, t = k / rate as the forms say.
SAMPLE_LOOP void Phases(double* Out, double Frequency, double Rate, std::int64_t First,
                        std::size_t Count) {
    const auto FirstValue = static_cast<double>(First);
    for (std::size_t J = 0; J < Count; ++J)
        Out[J] =
            Frequency * ((FirstValue + static_cast<double>(static_cast<std::int32_t>(J))) / Rate);
}

// A sine by angle addition: sample k = b + i, with b the multiple of SineStride at or below k (as
// a 64-bit two's complement number), is sin(x + y) = sin x cos y + cos x sin y, x the phase of b
// from the series and y = F * i / rate from a table of SineStride steps. One pair of series per
// SineStride samples, and every value still a function of k alone, wherever a packet starts.
constexpr std::size_t SineStride = 32;
static_assert(Batch % SineStride == 0);
constexpr std::size_t SineBlocks = Batch / SineStride;

struct TSineSteps {
    std::array<double, SineStride> Sin;
    std::array<double, SineStride> Cos;
};

SAMPLE_LOOP void SineSteps(TSineSteps& Steps, double Frequency, double Rate) {
    for (std::size_t I = 0; I < SineStride; ++I) {
        const double Y = Frequency * (static_cast<double>(static_cast<std::int32_t>(I)) / Rate);
        Steps.Sin[I] = SinTurns(Y);
        Steps.Cos[I] = SinTurns(Y + 0.25);
    }
}

// Out gets the SineBlocks * SineStride values of the blocks whose phases (in turns, the signal's
// own phase included) Phase holds.
SAMPLE_LOOP void SineValues(double* Out, const double* Phase, const TSineSteps& Steps,
                            double Amplitude, double Offset) {
    std::array<double, SineBlocks> Sin;
    std::array<double, SineBlocks> Cos;
    for (std::size_t B = 0; B < SineBlocks; ++B) {
        Sin[B] = Amplitude * SinTurns(Phase[B]);
        Cos[B] = Amplitude * SinTurns(Phase[B] + 0.25);
    }
    for (std::size_t B = 0; B < SineBlocks; ++B)
        for (std::size_t I = 0; I < SineStride; ++I)
            Out[B * SineStride + I] = Offset + (Sin[B] * Steps.Cos[I] + Cos[B] * Steps.Sin[I]);
}

SAMPLE_LOOP void SquareValues(double* Out, const double* Phase, double Duty, double Amplitude,
                              double Offset, std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J)
        Out[J] = Phase[J] - std::floor(Phase[J]) < Duty ? Offset + Amplitude : Offset - Amplitude;
}

SAMPLE_LOOP void TriangleValues(double* Out, const double* Phase, double Amplitude, double Offset,
                                std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J) {
        const double X = Phase[J] + 0.25;
        Out[J] = Offset + Amplitude * (1.0 - 4.0 * std::fabs(X - std::floor(X) - 0.5));
    }
}

SAMPLE_LOOP void SawtoothValues(double* Out, const double* Phase, double Amplitude, double Offset,
                                std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J)
        Out[J] = Offset + Amplitude * (2.0 * (Phase[J] - std::floor(Phase[J])) - 1.0);
}

SAMPLE_LOOP void NoiseValues(double* Out, std::uint64_t Base, std::uint64_t First, double Amplitude,
                             double Offset, std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J) {
        const std::uint64_t Counter = Base + 2 * (First + J);
        const std::uint64_t A = Mix(Counter);
        const std::uint64_t B = Mix(Counter + 1);
        const double U1 = ExactDouble((A >> 11) + 1) * 0x1p-53;
        const double U2 = ExactDouble(B >> 11) * 0x1p-53;
        // cos(2*pi*u) = sin(2*pi*(u + 1/4))
        Out[J] = Offset + Amplitude * (std::sqrt(-2.0 * LogUnit(U1)) * SinTurns(U2 + 0.25));
    }
}

SAMPLE_LOOP void EncodeFloats(std::uint8_t* Dest, const double* Values, std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J)
        StoreLittleEndian(Dest + J * SampleLength, NearestFloat(Values[J]));
}

SAMPLE_LOOP void EncodeInts(std::uint8_t* Dest, const double* Values, std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J)
        StoreLittleEndian(Dest + J * SampleLength, NearestInt(Values[J]));
}

// The values of a computed form for the samples First, First + 1, ...; Count at most Batch. A
// sine takes a First that is a multiple of SineStride and Steps, and fills the whole batch.
void ComputedValues(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                    std::int64_t First, std::size_t Count, const TSineSteps& Steps, TBatch& Values,
                    TBatch& Phase) {
    if (Signal.Form == sfSine) {
        // A product for the quotient k / rate: it moves the phase by an ulp or two of F * t,
        // within the sine's tolerance, and a division per block would cost more than its series.
        const double PerSample = 1.0 / Context.Rate;
        for (std::size_t B = 0; B < SineBlocks; ++B) {
            const auto K =
                static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + B * SineStride);
            Phase[B] =
                Signal.Frequency * (static_cast<double>(K) * PerSample) + Signal.Phase / 360.0;
        }
        SineValues(Values.data(), Phase.data(), Steps, Signal.Amplitude, Signal.Offset);
        return;
    }
    if (Signal.Form == sfNoise) {
        NoiseValues(Values.data(), NoiseBase(Context, Channel), static_cast<std::uint64_t>(First),
                    Signal.Amplitude, Signal.Offset, Count);
        return;
    }
    // Below 2^53 First + j is exact in a double, so the sum is k converted; beyond, each k is.
    constexpr std::int64_t Exact = std::int64_t{1} << 53;
    if (First > -Exact && First < Exact - static_cast<std::int64_t>(Batch)) {
        Phases(Phase.data(), Signal.Frequency, Context.Rate, First, Count);
    } else {
        for (std::size_t J = 0; J < Count; ++J) {
            const auto K = static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + J);
            Phase[J] = Signal.Frequency * (static_cast<double>(K) / Context.Rate);
        }
    }
    const double A = Signal.Amplitude;
    const double O = Signal.Offset;
    switch (Signal.Form) {
    case sfSquare:
        SquareValues(Values.data(), Phase.data(), Signal.Duty, A, O, Count);
        break;
    case sfTriangle:
        TriangleValues(Values.data(), Phase.data(), A, O, Count);
        break;
    default: // sfSawtooth
        SawtoothValues(Values.data(), Phase.data(), A, O, Count);
        break;
    }
}

template <typename T>
void WriteRepeated(std::uint8_t* Dest, std::span<const T> Values, std::size_t From,
                   std::size_t Count) {
    for (std::size_t J = 0; J < Count; ++J) {
        StoreLittleEndian(Dest + J * SampleLength, Values[From]);
        From = From + 1 == Values.size() ? 0 : From + 1;
    }
}

// Float bit patterns in the order of their values, so that neighbouring floats differ by 1.
std::int64_t OrderedBits(float Value) {
    const auto Bits = std::bit_cast<std::int32_t>(Value);
    return Bits < 0 ? std::int64_t{std::numeric_limits<std::int32_t>::min()} - Bits : Bits;
}

bool IsComputed(TSignalForm Form) {
    return Form == sfSine || Form == sfTriangle || Form == sfSawtooth || Form == sfNoise;
}

} // namespace

TSignal ParseSignalLine(std::string_view Line) {
    while (!Line.empty() && IsBlank(Line.front()))
        Line.remove_prefix(1);
    TSignal Signal;
    if (TrimBlanks(Line).empty())
        return Signal;
    const std::size_t NameEnd = std::min(Line.find_first_of(" \t"), Line.size());
    const std::string Name = LowerAscii(Line.substr(0, NameEnd));
    std::string_view Rest = Line.substr(NameEnd);
    const auto Def =
        std::find_if(Forms.begin(), Forms.end(), [&](const TFormDef& F) { return F.Name == Name; });
    if (Def == Forms.end())
        throw ESignalError("unknown signal '" + std::string(Line.substr(0, NameEnd)) +
                           "' (counter, sine, square, triangle, sawtooth, constant, noise, "
                           "special or file)");
    Signal.Form = Def->Form;
    if (Signal.Form == sfFile) {
        while (!Rest.empty() && IsBlank(Rest.front()))
            Rest.remove_prefix(1);
        if (!Rest.starts_with("path=") || Rest.size() == 5)
            throw ESignalError("file takes path=FILE");
        Signal.File = ReadSignalFile(std::string(Rest.substr(5)));
        return Signal;
    }
    std::array<bool, 4> Given{};
    while (!(Rest = TrimBlanks(Rest)).empty()) {
        const std::size_t End = std::min(Rest.find_first_of(" \t"), Rest.size());
        const std::string_view Pair = Rest.substr(0, End);
        Rest.remove_prefix(End);
        const std::size_t Equals = Pair.find('=');
        if (Equals == std::string_view::npos)
            throw ESignalError("'" + std::string(Pair) + "' is no key=value pair");
        const std::string_view Key = Pair.substr(0, Equals);
        const std::string_view Text = Pair.substr(Equals + 1);
        const auto Slot = std::find(Def->Keys.begin(), Def->Keys.end(), Key);
        if (Key.empty() || Slot == Def->Keys.end())
            throw ESignalError(std::string(Def->Name) + " takes " + KeyList(*Def) + ", not '" +
                               std::string(Key) + "'");
        bool& Seen = Given[static_cast<std::size_t>(Slot - Def->Keys.begin())];
        if (Seen)
            throw ESignalError(std::string(Key) + " is given twice");
        Seen = true;
        const std::optional<double> Value = DecimalNumber(Text);
        if (!Value)
            throw ESignalError(std::string(Key) + " takes a finite decimal number, not '" +
                               std::string(Text) + "'");
        if (Key == "frequency" && *Value < 0.0)
            throw ESignalError("frequency takes 0 or more, not '" + std::string(Text) + "'");
        if (Key == "duty" && (*Value < 0.0 || *Value > 1.0))
            throw ESignalError("duty takes 0 to 1, not '" + std::string(Text) + "'");
        Field(Signal, Key) = *Value;
    }
    return Signal;
}

std::vector<TSignal> ParseSignalLines(std::string_view ListName,
                                      std::span<const std::string> Lines) {
    std::vector<TSignal> Signals;
    for (const std::string& Line : Lines) {
        try {
            Signals.push_back(ParseSignalLine(Line));
        } catch (const ESignalError& E) {
            throw ESignalError(std::string(ListName) + " line " +
                               std::to_string(Signals.size() + 1) + " \"" + Line +
                               "\": " + E.what());
        }
    }
    return Signals;
}

float FloatSample(double Value) noexcept {
    return NearestFloat(Value);
}

std::int32_t IntSample(double Value) noexcept {
    return NearestInt(Value);
}

double SignalValue(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                   std::int64_t K) {
    const double T = static_cast<double>(K) / Context.Rate;
    const double FT = Signal.Frequency * T;
    const double A = Signal.Amplitude;
    const double O = Signal.Offset;
    switch (Signal.Form) {
    case sfSine:
        return O + A * std::sin(TwoPi * FT + Signal.Phase * std::numbers::pi / 180.0);
    case sfSquare:
        return Frac(FT) < Signal.Duty ? O + A : O - A;
    case sfTriangle:
        return O + A * (1.0 - 4.0 * std::fabs(Frac(FT + 0.25) - 0.5));
    case sfSawtooth:
        return O + A * (2.0 * Frac(FT) - 1.0);
    case sfConstant:
        return Signal.Value;
    case sfNoise: {
        const std::uint64_t Counter =
            NoiseBase(Context, Channel) + 2 * static_cast<std::uint64_t>(K);
        const double U1 = static_cast<double>((Mix(Counter) >> 11) + 1) * 0x1p-53;
        const double U2 = static_cast<double>(Mix(Counter + 1) >> 11) * 0x1p-53;
        return O + A * (std::sqrt(-2.0 * std::log(U1)) * std::cos(TwoPi * U2));
    }
    default:
        return static_cast<double>(K);
    }
}

void FillSignal(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                TSampleType Type, std::int64_t First, std::span<std::uint8_t> Dest) {
    const std::size_t Count = Dest.size() / SampleLength;
    std::uint8_t* Out = Dest.data();
    switch (Signal.Form) {
    case sfCounter:
        EncodeSampleNumbers(Dest, Type, First, static_cast<std::uint32_t>(Count));
        return;
    case sfConstant: {
        const std::array<float, 1> Float{FloatSample(Signal.Value)};
        const std::array<std::int32_t, 1> Int{IntSample(Signal.Value)};
        if (Type == stFloat32)
            WriteRepeated<float>(Out, Float, 0, Count);
        else
            WriteRepeated<std::int32_t>(Out, Int, 0, Count);
        return;
    }
    case sfSpecial:
        if (Type == stFloat32)
            WriteRepeated<float>(Out, SpecialFloats, Wrap(First, SpecialFloats.size()), Count);
        else
            WriteRepeated<std::int32_t>(Out, SpecialInts, Wrap(First, SpecialInts.size()), Count);
        return;
    case sfFile:
        if (Type == stFloat32)
            WriteRepeated<float>(Out, Signal.File->Floats, Wrap(First, Signal.File->Floats.size()),
                                 Count);
        else
            WriteRepeated<std::int32_t>(Out, Signal.File->Ints,
                                        Wrap(First, Signal.File->Ints.size()), Count);
        return;
    default:
        break;
    }
    TBatch Values;
    TBatch Phase;
    TSineSteps Steps{};
    if (Signal.Form == sfSine)
        SineSteps(Steps, Signal.Frequency, Context.Rate);
    for (std::size_t Done = 0; Done < Count;) {
        const std::uint64_t K = static_cast<std::uint64_t>(First) + Done;
        // A sine's batch starts at the block of K.
        const std::size_t Skip = Signal.Form == sfSine ? K % SineStride : 0;
        const std::size_t Run = std::min(Batch - Skip, Count - Done);
        ComputedValues(Signal, Context, Channel, static_cast<std::int64_t>(K - Skip), Skip + Run,
                       Steps, Values, Phase);
        if (Type == stFloat32)
            EncodeFloats(Out + Done * SampleLength, Values.data() + Skip, Run);
        else
            EncodeInts(Out + Done * SampleLength, Values.data() + Skip, Run);
        Done += Run;
    }
}

bool SampleAccepted(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                    TSampleType Type, std::int64_t K, const std::uint8_t* Received,
                    std::uint8_t* Expected) {
    FillSignal(Signal, Context, Channel, Type, K, std::span(Expected, SampleLength));
    if (std::memcmp(Received, Expected, SampleLength) == 0)
        return true;
    const auto Got = LoadLittleEndian<float>(Received);
    if (Type == stFloat32 && std::isnan(Got) && std::isnan(LoadLittleEndian<float>(Expected)))
        return true;
    if (Signal.Form != sfSquare && !IsComputed(Signal.Form))
        return false;
    const double A = Signal.Amplitude;
    const double O = Signal.Offset;
    const double Scale = std::fabs(A) + std::fabs(O);
    const double FT = Signal.Frequency * (static_cast<double>(K) / Context.Rate);
    // The values the sample may carry: the form's, and at a jump (square, sawtooth) either side's.
    std::array<double, 3> Candidates{SignalValue(Signal, Context, Channel, K)};
    std::size_t CandidateCount = 1;
    constexpr double Edge = 1e-9;
    const double Phase = Frac(FT);
    const bool NearWrap = Phase < Edge || Phase > 1.0 - Edge;
    if ((Signal.Form == sfSquare && (NearWrap || std::fabs(Phase - Signal.Duty) < Edge)) ||
        (Signal.Form == sfSawtooth && NearWrap)) {
        Candidates[CandidateCount++] = O + A;
        Candidates[CandidateCount++] = O - A;
    }
    const bool Computed = IsComputed(Signal.Form);
    const double Tolerance = Signal.Form == sfNoise
                                 ? 1e-9 + 0x1p-40 * Scale
                                 : 1e-9 + 0x1p-40 * Scale * std::max(1.0, std::fabs(FT));
    for (std::size_t I = 0; I < CandidateCount; ++I) {
        const double Value = Candidates[I];
        if (Type == stInt32) {
            const auto Int = LoadLittleEndian<std::int32_t>(Received);
            if (Int == IntSample(Value) || (Computed && (Int == IntSample(Value - Tolerance) ||
                                                         Int == IntSample(Value + Tolerance))))
                return true;
            continue;
        }
        const float Float = FloatSample(Value);
        if (Got == Float ||
            (Computed &&
             (std::llabs(OrderedBits(Got) - OrderedBits(Float)) <= 2 ||
              std::fabs(static_cast<double>(Got) - static_cast<double>(Float)) <= 0x1p-20 * Scale)))
            return true;
    }
    return false;
}
