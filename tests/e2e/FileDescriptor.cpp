/*
 * Moves hand the descriptor over and leave -1 behind, so only one owner closes it; Close also
 * resets to -1, making a second close a no-op.
 */
#include "FileDescriptor.h"

#include <unistd.h>
#include <utility>

TFileDescriptor::TFileDescriptor(TFileDescriptor&& Other) noexcept
    : FFd(std::exchange(Other.FFd, -1)) {}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& Other) noexcept {
    if (this != &Other) {
        Close();
        FFd = std::exchange(Other.FFd, -1);
    }
    return *this;
}

TFileDescriptor::~TFileDescriptor() {
    Close();
}

void TFileDescriptor::Close() {
    if (FFd >= 0) {
        ::close(std::exchange(FFd, -1));
    }
}
