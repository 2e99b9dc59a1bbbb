import java.util.function.Supplier;

/**
 * What a directory entry point must give, spelled as the tests' arguments: "=text" for that
 * directory, "!code" for the failure with that system error code.
 */
final class Directories {
  static final String WINDOWS_FAILURE =
      "Unable to read Windows directory. System call returned error code ";
  static final String SYSTEM_FAILURE =
      "Unable to read Windows System directory. System call returned error code ";

  private Directories() {}

  static void expect(String expected, Supplier<String> call, String failure, String what) {
    if (expected.startsWith("=")) {
      Check.equal(expected.substring(1), call.get(), what);
    } else {
      Check.raises(failure + expected.substring(1), call::get, what);
    }
  }
}
