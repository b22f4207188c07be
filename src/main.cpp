// Process entry: opens and migrates the database, then (once the frame lands) serves HTTP.
int main() { return 0; }
