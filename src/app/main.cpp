// Entry point: process set-up, then the run mode named by the first argument.
int main() { return 0; }
