import com.belmik.osbridge.Osbridge;

/** The Windows-directory library from the runtime's side, through instance methods. */
public final class OsbridgeTests {
  private OsbridgeTests() {}

  public static void main(String[] args) {
    Osbridge bridge = new Osbridge();
    Directories.expect(args[0], bridge::getWindowsDirectory, Directories.WINDOWS_FAILURE,
        "Windows directory");
    Directories.expect(args[1], bridge::getWindowsSystemDirectory, Directories.SYSTEM_FAILURE,
        "system directory");
    Check.finish();
  }
}
