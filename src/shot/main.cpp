int main() { return 30; }
