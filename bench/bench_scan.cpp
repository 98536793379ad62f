// A do-nothing scanner in the scanner convention: TARGET /command /nomem for a directory,
// *.* /noboot /nofile /silent for memory. It reports every target clean (exit code 0).
int main() { return 0; }
