// kob: a serial-line file server for a pocket computer.
int main() { return 0; }
