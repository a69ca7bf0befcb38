#pragma once

// Owner of one POSIX file descriptor (a socket, a pipe end, an eventfd): closes it when it goes
// out of scope or is given another, so that no path, an exception's included, leaks one.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int Fd) : FFd(Fd) {}
    TFileDescriptor(TFileDescriptor&& Other) noexcept : FFd(Other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& Other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    ~TFileDescriptor() { Reset(); }

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor held, if any, and holds Fd instead (-1: none).
    void Reset(int Fd = -1);

private:
    int FFd = -1;
};
