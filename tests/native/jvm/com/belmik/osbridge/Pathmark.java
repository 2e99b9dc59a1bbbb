package com.belmik.osbridge;

/** One Windows shortcut: the folder that holds it, its name and four of its properties. */
public class Pathmark {
  static {
    System.loadLibrary("pathmark");
  }

  public String folder;
  public String name;
  public String description;
  public String path;
  public String workingDirectory;
  public String iconLocation;
  public int iconIndex;

  public native void save();

  public native void load();
}
