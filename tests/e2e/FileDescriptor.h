#pragma once

// Owner of one POSIX file descriptor: closes it when it goes out of scope, so no test leaks
// sockets or pipe ends even when a bounded wait throws.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int Fd) : FFd(Fd) {}
    TFileDescriptor(TFileDescriptor&& Other) noexcept;
    TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor();

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    void Close();

private:
    int FFd = -1;
};
