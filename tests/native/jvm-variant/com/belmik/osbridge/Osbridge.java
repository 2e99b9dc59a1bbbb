package com.belmik.osbridge;

/** A caller class that declares the directory methods as static ones. */
public class Osbridge {
  static {
    System.loadLibrary("osbridge");
  }

  public static native String getWindowsDirectory();

  public static native String getWindowsSystemDirectory();
}
