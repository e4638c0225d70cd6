// The smallest program: built once plain and once with the shared definitions linked, so the
// difference of their run times is what the definitions cost before main.
int main() { return 0; }
