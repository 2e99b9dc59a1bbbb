/*
 * Checks PacketCodec in both directions on raw bytes, with no host or socket. Encoding is compared
 * with whole expected packets, so a moved field, a wrong size byte or missing padding fails the
 * test. Decoding starts from packets built by hand and reads the result through the response
 * getters. Texts that are too long and packets that are too short must end in an exception. In
 * these packets the first byte is the total length divided by four and the second is the packet
 * type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PacketCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The total is the length of the whole packet so far, not of the text field, so calls can be
// chained for consecutive fields. A text longer than its room would be cut by the resize.
Bytes withText(Bytes head, const std::string& text, std::size_t total) {
  head.insert(head.end(), text.begin(), text.end());
  head.resize(total, 0);
  return head;
}

TEST(PacketCodecTest, EncodesRequestsWithTheProtocolLayout) {
  InitRequest init;
  init.requestInfo = 1;
  // Two different bytes per 16-bit value reveal a swapped order: 0x1234 must go out as 0x34, 0x12.
  init.udpPort = 0x1234;
  init.flags = 0x0102;
  init.inSimVersion = 10;
  init.prefix = '!';
  init.interval = 0x0304;
  init.adminPassword = "secret";
  init.programName = "PitWdn";
  Bytes expectedInit = {11, 1, 1, 0, 0x34, 0x12, 0x02, 0x01, 10, '!', 0x04, 0x03};
  // The 12 leading bytes and a 16-byte password field end at 28; another 16 bytes for the program
  // name end at 44, which is 11 * 4.
  expectedInit = withText(expectedInit, "secret", 28);
  expectedInit = withText(expectedInit, "PitWdn", 44);

  ButtonRequest button;
  button.requestInfo = 2;
  button.connectionId = 5;
  button.clickId = 40;
  button.style = 0x29;
  button.typeIn = 24;
  button.left = 10;
  button.top = 160;
  button.width = 30;
  button.height = 6;
  button.text = "Add";

  const struct {
    const char* name;
    InSimRequest request;
    Bytes expected;
  } cases[] = {
      {"init", init, expectedInit},
      {"tiny", TinyRequest{Tiny::ALL_CONNECTIONS, 1}, {1, 3, 1, 13}},
      {"button, text padded after its NUL",
       button,
       {4, 45, 2, 5, 40, 0, 0x29, 24, 10, 160, 30, 6, 'A', 'd', 'd', 0}},
      {"button function",
       ButtonFunctionRequest{ButtonSubtype::CLEAR, 7, 0, 0},
       {2, 42, 0, 1, 7, 0, 0, 0}},
      {"message", MessageRequest{"/kick Bob"}, withText({17, 13, 0, 0}, "/kick Bob", 68)},
      {"long message", MessageExtendedRequest{"hello"}, withText({25, 39, 0, 0}, "hello", 100)},
      {"message to connection, id as its low byte",
       MessageToConnectionRequest{-1, "hi", 0},
       {3, 14, 0, 0, 255, 0, 0, 0, 'h', 'i', 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PacketCodec::encode(c.request), c.expected) << c.name;
  }
}

TEST(PacketCodecTest, RefusesTextsThatDoNotFitInsteadOfCuttingThem) {
  // The message field has 64 bytes and the last must stay NUL, so 63 characters are the most that
  // fit.
  const std::string of63(63, 'x');
  EXPECT_NO_THROW(PacketCodec::encode(MessageRequest{of63}));
  EXPECT_THROW(PacketCodec::encode(MessageRequest{of63 + "y"}), std::invalid_argument);
  EXPECT_THROW(PacketCodec::encode(MessageExtendedRequest{std::string(96, 'x')}),
               std::invalid_argument);
  // 8 leading bytes, 127 characters and the closing NUL make 136, already a multiple of four.
  EXPECT_EQ(PacketCodec::encode(MessageToConnectionRequest{1, std::string(127, 'x'), 0}).size(),
            136u);
  EXPECT_THROW(PacketCodec::encode(MessageToConnectionRequest{1, std::string(128, 'x'), 0}),
               std::invalid_argument);
  InitRequest init;
  init.adminPassword = std::string(16, 'p');
  EXPECT_THROW(PacketCodec::encode(init), std::invalid_argument);
  ButtonRequest button;
  button.text = std::string(241, 'b');
  EXPECT_THROW(PacketCodec::encode(button), std::invalid_argument);
}

TEST(PacketCodecTest, DecodesTheResponsesTheServiceUses) {
  // A user name that fills its 24-byte field has no NUL: it ends at the field's end.
  const std::string fullName(24, 'u');
  Bytes ncn = withText({14, 18, 1, 0xFE}, fullName, 28);
  ncn = withText(ncn, "Player", 56);
  // The player name takes bytes 28 to 51, so the admin flag follows at 52.
  ncn[52] = 1;
  const auto connection = PacketCodec::decode(ncn);
  const auto& n = std::get<NewConnectionResponse>(connection);
  // Ids are read as signed bytes: 0xFE is 254 - 256 = -2.
  EXPECT_EQ(n.getId(), -2);
  EXPECT_EQ(n.getUsername(), fullName);
  EXPECT_EQ(n.getPlayerName(), "Player");
  EXPECT_TRUE(n.isAdmin());

  // The last leading byte, 8, is where the typed text starts: "Alice : " has eight characters, so
  // getMessage() returns what follows them.
  const Bytes mso = withText({8, 11, 0, 0, 3, 0, 2, 8}, "Alice : $kick Bob", 32);
  const auto message = PacketCodec::decode(mso);
  const auto& m = std::get<MessageResponse>(message);
  EXPECT_EQ(m.getConnectionId(), 3);
  EXPECT_EQ(m.getMessage(), "$kick Bob");

  // IS_III: the text after "/i", with no name in front; a full 64-byte text has no NUL.
  const auto info = PacketCodec::decode(withText({5, 12, 0, 0, 0x85, 7, 0, 0}, "$kick Bob", 20));
  EXPECT_EQ(std::get<InSimInfoResponse>(info).getConnectionId(), -123);
  EXPECT_EQ(std::get<InSimInfoResponse>(info).getMessage(), "$kick Bob");
  const std::string of64(64, 'i');
  const auto full = PacketCodec::decode(withText({18, 12, 0, 0, 4, 0, 0, 0}, of64, 72));
  EXPECT_EQ(std::get<InSimInfoResponse>(full).getMessage(), of64);

  // Byte 4 is the click id and byte 6 the click flags, where 2 marks a right click.
  const auto click = PacketCodec::decode(Bytes{2, 46, 2, 4, 40, 0, 2, 0});
  EXPECT_TRUE(std::get<ButtonClickedResponse>(click).isRightClick());
  EXPECT_EQ(std::get<ButtonClickedResponse>(click).getClickId(), 40);

  const auto typed = PacketCodec::decode(withText({26, 47, 2, 4, 41, 0, 24, 0}, "bob", 104));
  EXPECT_EQ(std::get<ButtonTypeResponse>(typed).getText(), "bob");

  const auto left = PacketCodec::decode(Bytes{2, 19, 0, 0x83, 1, 3, 0, 0});
  EXPECT_EQ(std::get<ConnectionLeaveResponse>(left).getId(), -125);

  // A type the codec doesn't know is no error: it decodes to a response that keeps the number for
  // its name.
  const auto unknown = PacketCodec::decode(Bytes{2, 99, 0, 0, 1, 2, 3, 4});
  EXPECT_EQ(toString(getPacketType(unknown)), "UNKNOWN_99");
  EXPECT_EQ(toString(PacketType::NEW_CONNECTION), "NEW_CONNECTION");
}

// Each size byte agrees with the real length (2 * 4 = 8, 1 * 4 = 4), so the refusal comes from
// what the type needs, not from a wrong size.
TEST(PacketCodecTest, RejectsPacketsTooShortForTheirType) {
  EXPECT_THROW(PacketCodec::decode(Bytes{2, 18, 0, 1, 0, 0, 0, 0}), PacketCodec::MalformedPacket);
  EXPECT_THROW(PacketCodec::decode(Bytes{2, 2, 1, 0, 0, 0, 0, 0}), PacketCodec::MalformedPacket);
  EXPECT_THROW(PacketCodec::decode(Bytes{1, 11, 0, 0}), PacketCodec::MalformedPacket);
  EXPECT_THROW(PacketCodec::decode(Bytes{1, 12, 0, 0}), PacketCodec::MalformedPacket);
}

}  // namespace
