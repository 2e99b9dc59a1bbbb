package com.belmik.osbridge;

/** A caller class that lacks one of the fields the library looks for. */
public class Pathmark {
  static {
    System.loadLibrary("pathmark");
  }

  public String folder;
  public String name;
  public String description;
  public String path;
  public String iconLocation;
  public int iconIndex;

  public native void save();

  public native void load();
}
