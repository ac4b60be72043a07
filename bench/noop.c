/* A program that does nothing: the floor for the start-up of any dynamically linked program. */
int main(void) { return 0; }
