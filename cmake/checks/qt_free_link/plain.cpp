// Defines one function that takes no arguments and returns 0.
int plain() { return 0; }
