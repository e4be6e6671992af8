// Process entry of the cache server.
int wxmnMain(int argc, char **argv, char **envp);

int main(int argc, char **argv, char **envp) { return wxmnMain(argc, argv, envp); }
