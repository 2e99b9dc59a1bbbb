/*
 * Keeps the bytes received but not yet handed out between begin_ and end_; space() makes room
 * behind them, filled() counts new ones in, and next() cuts packets off the front.
 */
#include "PacketReader.h"

#include <algorithm>

std::span<std::uint8_t> PacketReader::space(std::size_t wanted) {
  if (begin_ > 0) {
    // Moving the unread rest to the front reuses the room of packets already handed out.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() < end_ + wanted) {
    buffer_.resize(end_ + wanted);
  }
  return std::span(buffer_).subspan(end_);
}

void PacketReader::filled(std::size_t count) {
  end_ += count;
}

insim::Packet PacketReader::next() {
  if (broken_ || end_ - begin_ < insim::HEADER_SIZE) {
    return {};
  }
  const std::size_t length = std::size_t{buffer_[begin_]} * 4;
  if (length == 0) {
    broken_ = true;
    return {};
  }
  // A partial packet stays where it is until more bytes arrive.
  if (end_ - begin_ < length) {
    return {};
  }
  const insim::Packet packet(buffer_.data() + begin_, length);
  begin_ += length;
  return packet;
}
