// The demo end to end (filled in below).
