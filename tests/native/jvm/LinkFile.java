import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/** Shortcut files as another program writes them, built from the published format. */
final class LinkFile {
  private LinkFile() {}

  static byte[] build(int iconIndex, byte[] linkInfo, String description, String workingDirectory,
      String iconLocation) {
    int flags = 0x80 | (linkInfo != null ? 0x2 : 0) | (description != null ? 0x4 : 0)
        | (workingDirectory != null ? 0x10 : 0) | (iconLocation != null ? 0x40 : 0);
    Bytes out = new Bytes();
    out.u32(0x4C);
    out.raw(new byte[] {1, 0x14, 2, 0, 0, 0, 0, 0, (byte) 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
    out.u32(flags).u32(0x20).raw(new byte[24]).u32(0).u32(iconIndex).u32(1).u16(0);
    out.raw(new byte[10]);
    if (linkInfo != null) {
      out.raw(linkInfo);
    }
    for (String text : new String[] {description, workingDirectory, iconLocation}) {
      if (text != null) {
        out.u16(text.length()).raw(text.getBytes(StandardCharsets.UTF_16LE));
      }
    }
    return out.u32(0).bytes();
  }

  /** Link info with only the code-page form of a local path. */
  static byte[] localInfo(byte[] path) {
    int volume = 0x1C;
    int base = volume + 0x11;
    int suffix = base + path.length + 1;
    Bytes out = new Bytes();
    out.u32(suffix + 1).u32(0x1C).u32(1).u32(volume).u32(base).u32(0).u32(suffix);
    out.u32(0x11).u32(3).u32(0x1234).u32(0x10).u8(0);
    return out.raw(path).u8(0).u8(0).bytes();
  }

  /** Link info for a file on a network share, without a local path. */
  static byte[] networkInfo(String share, String suffixText) {
    byte[] shareBytes = share.getBytes(StandardCharsets.US_ASCII);
    byte[] suffixBytes = suffixText.getBytes(StandardCharsets.US_ASCII);
    int network = 0x1C;
    int networkSize = 0x14 + shareBytes.length + 1;
    int suffix = network + networkSize;
    Bytes out = new Bytes();
    out.u32(suffix + suffixBytes.length + 1).u32(0x1C).u32(2).u32(0).u32(0).u32(network).u32(suffix);
    out.u32(networkSize).u32(0).u32(0x14).u32(0).u32(0);
    return out.raw(shareBytes).u8(0).raw(suffixBytes).u8(0).bytes();
  }
}

final class Bytes {
  private final ByteArrayOutputStream out = new ByteArrayOutputStream();

  Bytes u8(int value) {
    out.write(value);
    return this;
  }

  Bytes u16(int value) {
    return u8(value & 0xFF).u8((value >> 8) & 0xFF);
  }

  Bytes u32(int value) {
    return u16(value & 0xFFFF).u16((value >>> 16) & 0xFFFF);
  }

  Bytes raw(byte[] bytes) {
    out.writeBytes(bytes);
    return this;
  }

  byte[] bytes() {
    return out.toByteArray();
  }
}
