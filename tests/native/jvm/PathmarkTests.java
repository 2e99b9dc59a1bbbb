import com.belmik.osbridge.Pathmark;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.stream.Stream;

/** The shell-link library from the runtime's side, one group of checks per run. */
public final class PathmarkTests {
  private PathmarkTests() {}

  public static void main(String[] args) throws Exception {
    Path dir = Files.createTempDirectory("pathmark");
    try {
      switch (args[0]) {
        case "roundTrip" -> roundTrip(dir);
        case "update" -> update(dir);
        case "composedPath" -> composedPath(dir);
        case "lengthLimit" -> lengthLimit(dir);
        case "unreadable" -> unreadable(dir);
        case "noFolder" -> noFolder(dir);
        case "foreignText" -> foreignText(dir);
        case "subclass" -> subclass(dir);
        case "threads" -> threads(dir);
        case "lnkinfo" -> lnkinfo(dir, args[1]);
        default -> throw new IllegalArgumentException("no group " + args[0]);
      }
    } finally {
      deleteTree(dir);
    }
    Check.finish();
  }

  static final class LocalPathmark extends Pathmark {}

  static <T extends Pathmark> T at(T mark, Object folder, String name) {
    mark.folder = folder == null ? null : folder.toString();
    mark.name = name;
    return mark;
  }

  static Pathmark at(Object folder, String name) {
    return at(new Pathmark(), folder, name);
  }

  static Pathmark full(Object folder, String name) {
    Pathmark mark = at(folder, name);
    mark.description = "Dedicated host – Blackwood 🏁";
    mark.path = "C:\\LFS\\DCon.exe";
    mark.workingDirectory = "C:\\LFS\\Wörk";
    mark.iconLocation = "C:\\LFS\\LFS.exe";
    mark.iconIndex = 4;
    return mark;
  }

  static Pathmark loaded(Object folder, String name) {
    Pathmark mark = at(folder, name);
    mark.load();
    return mark;
  }

  static List<Object> properties(Pathmark mark) {
    return Arrays.asList(
        mark.description, mark.path, mark.workingDirectory, mark.iconLocation, mark.iconIndex);
  }

  static void roundTrip(Path dir) {
    Pathmark saved = full(dir, "Server");
    saved.save();
    Check.isTrue(Files.isRegularFile(dir.resolve("Server.lnk")), "Server.lnk written");
    Pathmark back = loaded(dir, "Server");
    Check.equal(properties(saved), properties(back), "loaded properties");
    Check.equal(dir.toString(), back.folder, "folder after load");
    Check.equal("Server", back.name, "name after load");
  }

  static void update(Path dir) {
    Pathmark bare = at(dir, "Bare");
    bare.iconIndex = 8;
    bare.save();
    Check.equal(Arrays.asList("", "", "", "", 0), properties(loaded(dir, "Bare")),
        "a new shortcut from null properties sets nothing, not even the icon index");

    Pathmark first = full(dir, "Host");
    first.save();
    Pathmark keep = at(dir, "Host");
    keep.iconIndex = 9;
    keep.save();
    Check.equal(properties(first), properties(loaded(dir, "Host")),
        "null properties keep what is stored, and the index goes only with a location");

    Pathmark empty = at(dir, "Host");
    empty.description = "";
    empty.path = "";
    empty.workingDirectory = "";
    empty.save();
    Check.equal(Arrays.asList("", "", "", first.iconLocation, first.iconIndex),
        properties(loaded(dir, "Host")), "empty texts clear what is stored");

    Pathmark icon = at(dir, "Host");
    icon.iconLocation = "D:\\Icons\\pit.ico";
    icon.iconIndex = 2;
    icon.save();
    Check.equal(Arrays.asList("", "", "", "D:\\Icons\\pit.ico", 2),
        properties(loaded(dir, "Host")), "a location applies its index");
  }

  static void composedPath(Path dir) {
    String[][] cases = {
      {dir.toString(), "Tool", "Tool.lnk"},
      {dir + "\\", "Backslash", "Backslash.lnk"},
      {dir + "/", "Slash", "Slash.lnk"},
      {dir.toString(), "Tool.lnk", "Tool.lnk.lnk"},
      {dir.toString(), "Wörk 🏁", "Wörk 🏁.lnk"},
    };
    for (String[] c : cases) {
      Pathmark mark = at(c[0], c[1]);
      mark.description = "shortcut " + c[1];
      mark.save();
      Check.isTrue(Files.isRegularFile(dir.resolve(c[2])), c[2] + " written for " + c[0] + " + " + c[1]);
      Check.equal("shortcut " + c[1], loaded(c[0], c[1]).description, "load of " + c[1]);
    }
    Path missing = dir.resolve("missing");
    Check.raises("save lnk file failed : Failed to save shortcut " + missing + "\\\\Tool.lnk",
        at(missing + "\\", "Tool")::save, "the message names the path as composed");

    // A NUL would cut the path short and address another file; it is refused like any name the
    // file system cannot hold.
    String cut = dir + "\u0000x";
    Check.raises("save lnk file failed : Failed to save shortcut " + cut + "\\Cut.lnk",
        at(cut, "Cut")::save, "a folder holding NUL is refused on save");
    Check.raises("load lnk file failed : Failed to load shortcut", at(cut, "Cut")::load,
        "a folder holding NUL is refused on load");
    Check.isTrue(!Files.exists(dir.resolve("Cut.lnk")), "nothing written beside the cut folder");
  }

  static void lengthLimit(Path dir) throws IOException {
    String folder = dir.toString();
    int nameBytes = 255 - folder.getBytes(StandardCharsets.UTF_8).length;
    String fits = "n".repeat(nameBytes);
    Pathmark saved = full(folder, fits);
    Check.noException(saved::save, "save of 255 bytes");
    Check.equal(properties(saved), properties(loaded(folder, fits)), "load of 255 bytes");

    int over = nameBytes + 1;
    // Bytes count, not characters: é is two bytes of modified UTF-8.
    String[] tooLong = {"n".repeat(over), "é".repeat(over / 2) + "n".repeat(over % 2)};
    for (String name : tooLong) {
      Check.raises("save lnk file failed : Folder+name is too long", at(folder, name)::save,
          "save of 256 bytes, " + name.length() + " characters");
      Check.raises("load lnk file failed : Folder+name is too long", at(folder, name)::load,
          "load of 256 bytes, " + name.length() + " characters");
    }
    try (Stream<Path> files = Files.list(dir)) {
      Check.equal(1L, files.count(), "only the shortcut that fits was written");
    }
  }

  static Pathmark sentinel(Object folder, String name) {
    Pathmark mark = at(folder, name);
    mark.description = "kept description";
    mark.path = "kept path";
    mark.workingDirectory = "kept directory";
    mark.iconLocation = "kept icon";
    mark.iconIndex = 5;
    return mark;
  }

  static void unreadable(Path dir) throws IOException {
    full(dir, "Whole").save();
    byte[] whole = Files.readAllBytes(dir.resolve("Whole.lnk"));
    Files.write(dir.resolve("Garbage.lnk"), "not a shortcut at all".getBytes(StandardCharsets.US_ASCII));
    Files.write(dir.resolve("Cut.lnk"), Arrays.copyOf(whole, whole.length / 2));
    for (String name : new String[] {"Missing", "Garbage", "Cut"}) {
      Pathmark mark = sentinel(dir, name);
      List<Object> before = properties(mark);
      Check.raises("load lnk file failed : Failed to load shortcut", mark::load, "load of " + name);
      Check.equal(before, properties(mark), "fields after the failed load of " + name);
    }

    Pathmark fresh = at(dir, "Garbage");
    fresh.description = "fresh";
    fresh.save();
    Check.equal(Arrays.asList("fresh", "", "", "", 0), properties(loaded(dir, "Garbage")),
        "a save over an unreadable file starts from an empty shortcut");
  }

  static void noFolder(Path dir) throws IOException {
    Object[][] cases = {{null, "Probe"}, {dir, null}, {"", "PitwardenEmptyFolderProbe"}};
    for (Object[] c : cases) {
      String what = "folder " + Check.show(c[0]) + ", name " + Check.show(c[1]);
      Pathmark mark = sentinel(c[0], (String) c[1]);
      List<Object> before = properties(mark);
      Check.noException(mark::save, "save with " + what);
      Check.noException(mark::load, "load with " + what);
      Check.equal(before, properties(mark), "fields with " + what);
    }
    try (Stream<Path> files = Files.list(dir)) {
      Check.equal(0L, files.count(), "nothing written");
    }
    // An empty folder would compose "\name.lnk", the root directory here.
    Check.isTrue(!Files.exists(Paths.get("/PitwardenEmptyFolderProbe.lnk")), "nothing at the root");
  }

  static void foreignText(Path dir) throws IOException {
    // Written elsewhere: UTF-16 texts with a character beyond 16 bits, a local path whose bytes
    // are of another code page, and an icon location that fills the read buffer mid-character.
    String icon = "a".repeat(259) + "é";
    Files.write(dir.resolve("Foreign.lnk"), LinkFile.build(7,
        LinkFile.localInfo("C:\\Caf\u00e9.exe".getBytes(StandardCharsets.ISO_8859_1)),
        "Pit 🏁 lane", "C:\\Wörk", icon));
    Check.equal(Arrays.asList("Pit 🏁 lane", "C:\\Caf\uFFFD.exe", "C:\\Wörk",
        "a".repeat(259) + "\uFFFD", 7), properties(loaded(dir, "Foreign")),
        "foreign text arrives as valid characters");

    Files.write(dir.resolve("Share.lnk"), LinkFile.build(0,
        LinkFile.networkInfo("\\\\pitserver\\tools", "bin\\DCon.exe"), null, null, null));
    Check.equal("\\\\pitserver\\tools\\bin\\DCon.exe", loaded(dir, "Share").path,
        "a network target comes in its network form");
  }

  static void subclass(Path dir) {
    LocalPathmark saved = at(new LocalPathmark(), dir, "Sub");
    Pathmark template = full(dir, "Sub");
    saved.description = template.description;
    saved.path = template.path;
    saved.workingDirectory = template.workingDirectory;
    saved.iconLocation = template.iconLocation;
    saved.iconIndex = template.iconIndex;
    saved.save();
    LocalPathmark back = at(new LocalPathmark(), dir, "Sub");
    back.load();
    Check.equal(properties(template), properties(back), "fields of a subclass object");
  }

  static void threads(Path dir) throws InterruptedException {
    Queue<String> failures = new ConcurrentLinkedQueue<>();
    List<Thread> workers = new ArrayList<>();
    for (int t = 0; t < 4; t++) {
      final int worker = t;
      workers.add(new Thread(() -> {
        for (int round = 0; round < 25; round++) {
          Pathmark mark = full(dir, "Worker" + worker);
          mark.description = "worker " + worker + " round " + round;
          mark.iconIndex = worker * 1000 + round;
          mark.save();
          Pathmark back = loaded(dir, "Worker" + worker);
          if (!properties(mark).equals(properties(back))) {
            failures.add(properties(mark) + " came back as " + properties(back));
          }
        }
      }));
    }
    for (Thread worker : workers) {
      worker.start();
    }
    for (Thread worker : workers) {
      worker.join();
    }
    Check.equal("[]", failures.toString(), "every thread reads back what it wrote");
  }

  static void lnkinfo(Path dir, String lnkinfo) throws Exception {
    Check.isTrue(Files.isExecutable(Paths.get(lnkinfo)), "lnkinfo installed (liblnk-utils): " + lnkinfo);
    Pathmark mark = at(dir, "Checked");
    mark.description = "LFS dedicated host";
    mark.path = "C:\\LFS\\DCon.exe";
    mark.workingDirectory = "C:\\LFS";
    mark.iconLocation = "C:\\LFS\\LFS.exe";
    mark.iconIndex = 3;
    mark.save();
    Process process = new ProcessBuilder(lnkinfo, dir.resolve("Checked.lnk").toString())
        .redirectErrorStream(true).start();
    String report = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    Check.equal(0, process.waitFor(), "lnkinfo exit status; its report:\n" + report);
    String[] expected = {
      "Description\t\t\t: LFS dedicated host",
      "Working directory\t\t: C:\\LFS",
      "Icon location\t\t\t: C:\\LFS\\LFS.exe",
      "Icon index\t\t\t: 3",
      "Local path\t\t\t: C:\\LFS\\DCon.exe",
    };
    for (String line : expected) {
      Check.isTrue(report.contains(line), "lnkinfo shows <" + line + ">; its report:\n" + report);
    }
  }

  static void deleteTree(Path dir) throws IOException {
    try (Stream<Path> paths = Files.walk(dir)) {
      for (Path path : paths.sorted(Comparator.reverseOrder()).toList()) {
        Files.delete(path);
      }
    }
  }
}
