package com.belmik.osbridge;

/** A failure reported by the native libraries. */
public class OsbridgeException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  public OsbridgeException(String message) {
    super(message);
  }
}
