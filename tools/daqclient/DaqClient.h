#pragma once

#include "common/Socket.h"
#include "tools/daqclient/ClientOptions.h"
#include "tools/daqclient/RecordingFile.h"
#include "tools/daqclient/StreamSummary.h"
#include "tools/daqclient/StreamValidator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One run of daqclient: the command channel and, with --stream, the data stream. Single-threaded:
// one poll() serves the command connection, the listening socket and the data connection, so the
// stream is read while a reply is awaited, and every wait has a bound.
class TDaqClient {
public:
    // Out takes the transcript and the summary (with --json only the summary; the transcript goes
    // to Err then); Err takes the errors.
    TDaqClient(TClientOptions Options, std::ostream& Out, std::ostream& Err);

    // Does what the options ask and returns the exit status: 0 or 1.
    int Run();

private:
    void Converse();
    void Stream();
    // Sends one line and returns the reply: one line, or a block through "+ETX" (or an "+ERR"
    // line that cuts it short).
    std::vector<std::string> Ask(const std::string& Command);
    std::string ReadLine(const std::string& Awaited);
    void Transcribe(const std::string& Line);

    // Serves every open socket until Done() holds or Deadline passes.
    void Pump(TClock::time_point Deadline, const std::function<bool()>& Done);
    void ReadCommandBytes();
    void AcceptDataConnection();
    void ReadData();
    void EndDataConnection();
    bool WantsClose() const;
    void Record(TRecordKind Kind, std::span<const std::uint8_t> Bytes = {});

    TClientOptions FOptions;
    std::ostream& FOut;
    std::ostream& FErr;
    std::ostream* FTranscript; // nothing with --quiet

    TFileDescriptor FCommand;
    std::string FCommandInput; // received, not yet taken as lines

    TFileDescriptor FListener;
    TFileDescriptor FData;
    std::optional<TStreamValidator> FValidator;
    std::uint64_t FClosesLeft = 0;
    std::optional<TClock::time_point> FTransferStarted;
    std::optional<TClock::time_point> FLastPacketAt;
    TStreamSummary FSummary;
    std::optional<TRecordingFile> FRecording; // with --record
};
