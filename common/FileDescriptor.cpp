/*
 * Moves, releases and replaces the one descriptor a TFileDescriptor owns, closing the old one
 * whenever another takes its place.
 */
#include "common/FileDescriptor.h"

#include <unistd.h>
#include <utility>

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& Other) noexcept {
    if (this != &Other) {
        Reset(Other.Release());
    }
    return *this;
}

int TFileDescriptor::Release() {
    return std::exchange(FFd, -1);
}

void TFileDescriptor::Reset(int Fd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = Fd;
}
