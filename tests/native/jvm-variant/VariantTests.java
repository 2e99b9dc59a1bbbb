import com.belmik.osbridge.Osbridge;
import com.belmik.osbridge.Pathmark;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

/** The libraries with caller classes declared the other ways their callers may declare them. */
public final class VariantTests {
  private VariantTests() {}

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "missingField" -> missingField();
      case "staticDirectories" -> {
        Directories.expect(args[1], Osbridge::getWindowsDirectory,
            Directories.WINDOWS_FAILURE, "Windows directory, static");
        Directories.expect(args[2], Osbridge::getWindowsSystemDirectory,
            Directories.SYSTEM_FAILURE, "system directory, static");
      }
      default -> throw new IllegalArgumentException("no group " + args[0]);
    }
    Check.finish();
  }

  static List<Object> fields(Pathmark mark) {
    return Arrays.asList(mark.description, mark.path, mark.iconLocation, mark.iconIndex);
  }

  // This Pathmark has no workingDirectory field.
  static void missingField() throws Exception {
    Path dir = Files.createTempDirectory("pathmark-variant");
    try {
      Pathmark saved = new Pathmark();
      saved.folder = dir.toString();
      saved.name = "Unsaved";
      saved.description = "never written";
      Check.raises("Can't find field workingDirectory\n", saved::save, "save");
      try (Stream<Path> files = Files.list(dir)) {
        Check.equal(0L, files.count(), "nothing written after the failed field access");
      }

      Files.write(dir.resolve("Existing.lnk"), LinkFile.build(6, null, "stored", "C:\\Stored", null));
      Pathmark loaded = new Pathmark();
      loaded.folder = dir.toString();
      loaded.name = "Existing";
      loaded.description = "kept";
      loaded.path = "kept";
      loaded.iconIndex = 1;
      Check.raises("Can't find field workingDirectory\n", loaded::load, "load");
      Check.equal(Arrays.asList("kept", "kept", null, 1), fields(loaded),
          "a load that cannot store every field stores none");
    } finally {
      try (Stream<Path> files = Files.list(dir)) {
        for (Path file : files.toList()) {
          Files.delete(file);
        }
      }
      Files.delete(dir);
    }
  }
}
