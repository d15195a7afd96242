// Process entry; the start sequence lands with the service spine.
int main() { return 0; }
