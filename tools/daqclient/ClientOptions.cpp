/*
 * Turns daqclient's command-line arguments into TClientOptions and supplies the help and version
 * texts. ParseClientOptions walks the arguments once. Plain words, a lone "-" and everything after
 * "--" become COMMANDs. Each option takes its value after "=" or from the next argument and hands
 * it to strict number helpers, which throw EUsageError with a one-line message naming the accepted
 * range. Rules that link options, such as those needing --stream and --close-times needing
 * --close-data-after, are checked only after the loop, so option order is free.
 */
#include "tools/daqclient/ClientOptions.h"

#include "tools/daqclient/StreamValidator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

// std::from_chars skips no blanks and takes no leading '+' (nor '-' for an unsigned type). The
// Stop test rejects trailing text, so " 5", "+5" and "12x" all fail. A value too large for T
// reports result_out_of_range, which fails too.
template <typename T>
T ParseNumber(const std::string& Option, const std::string& Text, const std::string& Expected) {
    T Value{};
    const char* const End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || Error != std::errc() || Stop != End) {
        throw EUsageError(Option + " takes " + Expected + ", not '" + Text + "'");
    }
    return Value;
}

// Both bounds are inclusive and quoted in the message, as in "--port takes a whole number from 1
// to 65535, not '0'".
std::uint64_t WholeNumber(const std::string& Option, const std::string& Text, std::uint64_t Min,
                          std::uint64_t Max) {
    const std::string Expected =
        "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max);
    const auto Value = ParseNumber<std::uint64_t>(Option, Text, Expected);
    if (Value < Min || Value > Max) {
        throw EUsageError(Option + " takes " + Expected + ", not '" + Text + "'");
    }
    return Value;
}

std::uint16_t PortNumber(const std::string& Option, const std::string& Text) {
    // The range check keeps the value within 16 bits, so the cast loses nothing.
    return static_cast<std::uint16_t>(WholeNumber(Option, Text, 1, 65535));
}

// Seconds as a decimal number, at most a day; zero only where AllowZero.
double Seconds(const std::string& Option, const std::string& Text, bool AllowZero) {
    const std::string Expected = AllowZero ? "seconds (0 or more)" : "seconds (more than 0)";
    const auto Value = ParseNumber<double>(Option, Text, Expected);
    // from_chars for double accepts "inf" and "nan", so isfinite rejects them here. The day limit
    // keeps any later conversion of the seconds to a clock duration well within range.
    if (!std::isfinite(Value) || Value < 0.0 || (Value == 0.0 && !AllowZero) || Value > 86400.0) {
        throw EUsageError(Option + " takes " + Expected + " up to 86400, not '" + Text + "'");
    }
    return Value;
}

// A fraction as a decimal number: 0 or more, and finite.
double Fraction(const std::string& Option, const std::string& Text) {
    const std::string Expected = "a number (0 or more)";
    const auto Value = ParseNumber<double>(Option, Text, Expected);
    // There is no upper bound, so "2.5" is accepted.
    if (!std::isfinite(Value) || Value < 0.0) {
        throw EUsageError(Option + " takes " + Expected + ", not '" + Text + "'");
    }
    return Value;
}

// A JSON array of strings, as daqemu's list settings take it.
std::vector<std::string> JsonStrings(const std::string& Option, std::string_view Text) {
    // With exceptions off, nlohmann::json returns a discarded value for text that is not JSON;
    // is_array rejects it, so broken JSON gets the same message as an array holding a non-string.
    const nlohmann::json Value = nlohmann::json::parse(Text, nullptr, false);
    if (!Value.is_array() ||
        !std::all_of(Value.begin(), Value.end(),
                     [](const nlohmann::json& Item) { return Item.is_string(); }))
        throw EUsageError(Option + " takes a JSON array of strings, such as '[\"sine\", \"\"]'");
    return Value.get<std::vector<std::string>>();
}

} // namespace

// Errors come only as EUsageError. A later argument overrides an earlier one of the same option,
// because each assignment replaces the field.
TClientOptions ParseClientOptions(std::span<const std::string> Arguments) {
    TClientOptions Options;
    bool OptionsEnded = false;
    // Holds the last stream-only option seen, so the error after the loop names that one.
    std::string StreamOnly; // an option given that needs --stream
    // Tracked separately because CloseTimes already defaults to 1, so its value cannot show
    // whether it was given.
    bool CloseTimesGiven = false;
    for (std::size_t Index = 0; Index < Arguments.size(); ++Index) {
        const std::string& Argument = Arguments[Index];
        // A lone "-" counts as a COMMAND, and after "--" even an argument such as "--port" does.
        if (OptionsEnded || !Argument.starts_with('-') || Argument == "-") {
            // Each COMMAND is sent as one LF-ended line, so an embedded LF would send two
            // commands.
            if (Argument.find('\n') != std::string::npos) {
                throw EUsageError("a COMMAND is one line and cannot hold a line break");
            }
            Options.Commands.push_back(Argument);
            continue;
        }
        if (Argument == "--") {
            OptionsEnded = true;
            continue;
        }
        // Without "=", Name is the whole argument. "--port=8113" splits into "--port" and "8113",
        // while "--port=" gives an empty inline value that PortNumber rejects.
        const std::size_t Equals = Argument.find('=');
        const std::string Name = Argument.substr(0, Equals);
        const bool HasInlineValue = Equals != std::string::npos;
        // Takes the next argument by advancing Index, so "--port 8113" consumes both, and a value
        // may itself begin with '-'.
        const auto Value = [&]() -> std::string {
            if (HasInlineValue) {
                return Argument.substr(Equals + 1);
            }
            if (Index + 1 == Arguments.size()) {
                throw EUsageError(Name + " needs a value");
            }
            return Arguments[++Index];
        };
        // Rejects an inline value for a switch, such as "--json=1", and otherwise yields true for
        // the field.
        const auto Flag = [&] {
            if (HasInlineValue) {
                throw EUsageError(Name + " takes no value");
            }
            return true;
        };
        if (Name == "--host") {
            Options.Host = Value();
            if (Options.Host.empty()) {
                throw EUsageError("--host needs a host name or an IPv4 address");
            }
        } else if (Name == "--port") {
            Options.Port = PortNumber(Name, Value());
        } else if (Name == "--timeout") {
            Options.TimeoutSeconds = Seconds(Name, Value(), false);
        } else if (Name == "--stream") {
            // Zero is allowed here, and it still counts as --stream for the checks after the loop,
            // which test presence, not the value.
            Options.StreamSeconds = Seconds(Name, Value(), true);
        } else if (Name == "--data-port") {
            Options.DataPort = PortNumber(Name, Value());
            StreamOnly = Name;
        } else if (Name == "--close-data-after") {
            // Zero cannot come from here, so CloseDataAfter stays 0 only when the option was not
            // given.
            Options.CloseDataAfter = WholeNumber(Name, Value(), 1, UINT32_MAX);
            StreamOnly = Name;
        } else if (Name == "--close-times") {
            Options.CloseTimes = WholeNumber(Name, Value(), 1, UINT32_MAX);
            CloseTimesGiven = true;
        } else if (Name == "--min-rate") {
            Options.MinRate = Fraction(Name, Value());
            StreamOnly = Name;
        } else if (Name == "--signals") {
            const std::vector<std::string> Lines = JsonStrings(Name, Value());
            // A bad signal line is rethrown as a usage error, so the caller sees a single
            // exception type for any bad command line.
            try {
                Options.Signals = ParseSignalLines("--signals", Lines);
            } catch (const ESignalError& E) {
                throw EUsageError(E.what());
            }
            StreamOnly = Name;
        } else if (Name == "--seed") {
            // The full 64-bit range is allowed, from 0 up.
            Options.Seed = WholeNumber(Name, Value(), 0, UINT64_MAX);
        } else if (Name == "--allow-empty") {
            Options.AllowEmpty = Flag();
            StreamOnly = Name;
        } else if (Name == "--any-greeting") {
            Options.AnyGreeting = Flag();
        } else if (Name == "--record") {
            Options.RecordFile = Value();
            if (Options.RecordFile.empty()) {
                throw EUsageError("--record needs a file name");
            }
        } else if (Name == "--json") {
            Options.Json = Flag();
            StreamOnly = Name;
        } else if (Name == "--quiet") {
            Options.Quiet = Flag();
        } else if (Name == "--help") {
            Options.Help = Flag();
        } else if (Name == "--version") {
            Options.Version = Flag();
        } else {
            // Any other dashed argument lands here, including single-dash ones such as "-x".
            throw EUsageError("unknown option " + Name);
        }
    }
    // Checked after the loop so that "--json --stream 5" works in either order.
    if (!StreamOnly.empty() && !Options.StreamSeconds) {
        throw EUsageError(StreamOnly + " needs --stream");
    }
    // CloseDataAfter is 0 only when --close-data-after was absent, because WholeNumber's minimum
    // is 1.
    if (CloseTimesGiven && Options.CloseDataAfter == 0) {
        throw EUsageError("--close-times needs --close-data-after");
    }
    return Options;
}

// The raw string is split twice, to splice in RealGreeting and TStreamValidator::MaxProblems, so
// the text quotes the same values the client checks with.
std::string ClientHelpText() {
    return R"(Usage: daqclient [OPTION ...] [COMMAND ...]

The reference client of daqemu's two channels. It connects to the command port,
prints the greeting, sends each COMMAND as one line (ended by LF) and prints the
reply: one line, or a block from "+STX ..." through "+ETX". With --stream it then
receives the data stream that the server opens back to it and checks every packet.

Options:
  --host H              the server: a host name or IPv4 address (default 127.0.0.1)
  --port P              the command port (default 8112)
  --timeout S           seconds to wait for the connection, the greeting, each
                        reply line and the data connection (default 5); a server
                        that does not answer in time is reported as a failure
  --stream S            after the COMMANDs, receive the data stream for S seconds:
                        send getChannels (for the channels and their data types),
                        getSampleRate, and startTransfer with the port this client
                        listens on; accept the data connection, and every new one
                        the server opens after it closed one; at the end send
                        stopTransfer and disconnect and print a summary
  --min-rate F          the least rate the stream must reach, as F times the
                        number of getSampleRate's reply (default 0.5); 0 turns
                        the rate check off
  --allow-empty         pass a stream without a complete packet; the rate is
                        then checked only when packets arrived
  --signals JSON        what each channel carries, as daqemu's signals1 or
                        signals2 in use: a JSON array of signal lines such as
                        '["sine amplitude=10 frequency=50", "noise"]'; line i
                        for channel i, "" or a missing line for the sample
                        numbers; a file signal's path is read from here
  --seed N              the seed of noise signals: daqemu's seed setting when
                        the transfer started (default 0)
  --any-greeting        accept any greeting, not only the real server's
  --data-port N         listen for the data connection on port N (default: a free
                        port)
  --close-data-after N  close the data connection after N complete packets on it,
                        between two packets, so that the server reconnects
  --close-times K       with --close-data-after: do that K times (default 1)
  --record FILE         write the session to FILE as it happens: the bytes of the
                        command channel both ways and everything each data
                        connection delivered, with arrival times (the format is
                        in docs/recording.md)
  --json                print the summary as one JSON object on stdout; the
                        transcript of the command channel goes to stderr then
  --quiet               leave out the transcript of the command channel
  --version             print the version and exit
  --help                print this help and exit
--min-rate, --allow-empty, --data-port, --close-data-after, --signals and --json
need --stream. A COMMAND with blanks is one argument:
daqclient "setSampleRate 1000" getSampleRate.

The transcript shows the greeting, each line sent behind "> ", and each reply line.

Check of every run, with or without --stream: the greeting is
")" + std::string(RealGreeting) +
           R"(" (unless --any-greeting). A wrong
greeting does not end the run; the COMMANDs and the stream follow, and the run
fails at its end.

Checks of the stream, for the M channels that getChannels listed:
  -  at least one complete packet arrived (unless --allow-empty);
  -  the rate achieved, the samples per channel received over the S seconds of
     --stream, is at least --min-rate times the number of getSampleRate's
     reply, read as daqemu reads it (a reply that is no number fails this
     check); with --allow-empty this check applies only when a complete packet
     arrived;
  -  each packet: PacketSize = 28 + M * (4 + 4N) for its SamplesInPacket N,
     every block's count is N, the stop marker follows the last block,
     PacketType is 0;
  -  each sample j of each block equals SamplesAcquiredSoFar + j in its
     channel's encoding (32fs: the nearest float; 32is: the low 32 bits; any
     letter case); where SamplesAcquiredSoFar is -1 the number is taken from the
     first sample (of a first channel that carries the numbers; else
     continuity is assumed);
  -  with --signals, each sample of a channel with a signal is its value for
     k = SamplesAcquiredSoFar + j at the rate of getSampleRate's reply:
     counter, constant, special, file and square away from its edges exactly;
     sine, triangle, sawtooth and noise exactly for 32is but at a value within
     a hair of a half, where either neighbour counts, and for 32fs within 2
     units in the last place or 2^-20 * (|amplitude| + |offset|); at a jump of
     square or sawtooth either side; NaN matches NaN. A wrong sample makes its
     packet malformed: channel, sample number, expected and received value;
  -  sample numbers start at 0 and continue from packet to packet, across new
     data connections too; a packet that starts later is a gap, earlier a
     repeat;
  -  RelativeTime never decreases.
A packet that breaks any of these rules but continuity counts as malformed.
Bytes between packets (a text line, a lone header) are counted as stray bytes. An
incomplete packet where a data connection ends is counted as cut-off bytes and does
not break continuity. Neither is a failure (both are listed as problems), nor are
reconnects. A run that ends early (see exit status 1) reports why as its error; the
first two checks are then left out.

Summary: packets, channels, samples per channel, the rate achieved from the start
of the transfer to the last complete packet against getSampleRate's reply, gaps
(and missing samples), repeats (and repeated samples), malformed packets, stray
bytes, cut-off bytes, reconnects, a problem line for each failed check of the run
(greeting, empty stream, rate) and for each of the first )" +
           std::to_string(TStreamValidator::MaxProblems) + R"( problems of the
stream (the counters count them all), the error, and the result. A problem of the
stream says where it shows:
  gap at packet 500 of connection 0: samples 2500 to 2504 missing
Data connections are counted from 0, and so are the packets on each of them: every
packet received on it, complete or malformed. Stray bytes are "before" the packet
that follows them, the bytes of a cut-off packet "at" the packet they began.
JSON keys: ok, error, greeting, packets, channels, samplesPerChannel, seconds,
rate, sampleRate, gaps, missingSamples, repeats, repeatedSamples,
malformedPackets, strayBytes, cutOffBytes, reconnects, problems.
greeting is the line received (null when none came). problems holds an object
for each problem line and the error, in the same order:
  {"kind": K, "connection": C, "packet": P, "firstSample": F, "samples": N,
  "detail": D}

  K  the stream's gap, repeat, malformed, stray or cut-off; the run's greeting,
     empty or rate; error
  C  the data connection and P the packet on it, as in the problem line; null
     for the run's problems and the error
  F  the first sample concerned and N how many: a gap's missing samples, a
     repeat's repeated ones, those a malformed or cut-off packet announces;
     null where not known (no whole header, SamplesAcquiredSoFar -1 and no
     first sample to read it from) and for the other kinds
  D  the problem line's text after the place: "samples 2500 to 2504 missing"
Without --stream there is no summary, and a wrong greeting is reported on stderr.

Exit status:
  0  everything was answered, the greeting was the real one (or --any-greeting)
     and, with --stream, every check of the stream passed
  1  a connection failed or was closed early, the server did not answer in time,
     a command of --stream was refused, the greeting was wrong, or a check of the
     stream failed: no complete packet, a rate too low or no number to check it
     against, gaps, repeats or malformed packets ("+ERR" replies to your COMMANDs
     are shown, not failures)
  2  bad usage
)";
}

// Adjacent string literals join at compile time, so DAQCLIENT_VERSION must be defined as a string
// literal.
std::string ClientVersionText() {
    return "daqclient " DAQCLIENT_VERSION;
}
