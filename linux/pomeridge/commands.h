// The pomeridge commands; each takes the arguments after the command word.
#pragma once

int CommandInfo(int argc, char** argv);
int CommandLs(int argc, char** argv);
int CommandCat(int argc, char** argv);
int CommandPut(int argc, char** argv);
int CommandGet(int argc, char** argv);
int CommandMkdir(int argc, char** argv);
int CommandRmdir(int argc, char** argv);
int CommandRm(int argc, char** argv);
int CommandMv(int argc, char** argv);
int CommandSetinfo(int argc, char** argv);
int CommandLabel(int argc, char** argv);
int CommandCheck(int argc, char** argv);
