import com.belmik.osbridge.OsbridgeException;
import java.util.Objects;

/** Collects failed checks, shows each with the values it compared, and ends the run. */
final class Check {
  private static int failures;

  private Check() {}

  static void equal(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual)) {
      fail(what + ": expected <" + show(expected) + "> but was <" + show(actual) + ">");
    }
  }

  static void isTrue(boolean condition, String what) {
    if (!condition) {
      fail(what);
    }
  }

  static void raises(String message, Runnable call, String what) {
    try {
      call.run();
      fail(what + ": no OsbridgeException");
    } catch (OsbridgeException e) {
      equal(message, e.getMessage(), what + " (message)");
    }
  }

  static void noException(Runnable call, String what) {
    try {
      call.run();
    } catch (RuntimeException e) {
      fail(what + ": raised " + e);
    }
  }

  static synchronized void fail(String what) {
    failures++;
    System.out.println("FAIL " + what);
  }

  static void finish() {
    if (failures > 0) {
      System.out.println(failures + " check(s) failed");
      System.exit(1);
    }
    System.out.println("all checks passed");
  }

  static String show(Object value) {
    if (value == null) {
      return "null";
    }
    StringBuilder out = new StringBuilder();
    for (char c : value.toString().toCharArray()) {
      if (c >= 0x20 && c < 0x7F) {
        out.append(c);
      } else {
        out.append(String.format("\\u%04X", (int) c));
      }
    }
    return out.toString();
  }
}
