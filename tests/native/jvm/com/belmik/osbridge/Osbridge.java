package com.belmik.osbridge;

/** The Windows and system directories of the machine. */
public class Osbridge {
  static {
    System.loadLibrary("osbridge");
  }

  public native String getWindowsDirectory();

  public native String getWindowsSystemDirectory();
}
