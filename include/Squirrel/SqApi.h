// The embedding interface: a host talks to the interpreter through a stack of values, as the
// language's reference manual describes it (sq_open, sq_push*, sq_get*, sq_call and the rest).
// Index 1 is the base of the current frame (a host function's 'this'), -1 the top.
#pragma once

#include <cstdint>

#include "Squirrel/SqObjects.h"

namespace Squirrel {

class SqVM;

using SQInteger = int64_t;
using SQUnsignedInteger = uint64_t;
using SQFloat = float;
using SQBool = unsigned int;
using SQRESULT = int64_t;
using SQUserPointer = void*;
using SQChar = char;

constexpr SQBool SQTrue = 1;
constexpr SQBool SQFalse = 0;
constexpr SQRESULT SQ_OK = 0;
constexpr SQRESULT SQ_ERROR = -1;
// A host function returns this (through sq_suspendvm) to suspend the thread that called it.
constexpr SQRESULT SQ_SUSPEND_FLAG = -666;
// sq_setparamscheck: as many parameters as the type mask names.
constexpr SQInteger SQ_MATCHTYPEMASKSTRING = -99999;
constexpr SQInteger SQ_VMSTATE_IDLE = 0;
constexpr SQInteger SQ_VMSTATE_RUNNING = 1;
constexpr SQInteger SQ_VMSTATE_SUSPENDED = 2;

enum SQObjectType
{
	OT_NULL,
	OT_INTEGER,
	OT_FLOAT,
	OT_BOOL,
	OT_STRING,
	OT_TABLE,
	OT_ARRAY,
	OT_USERDATA,
	OT_CLOSURE,
	OT_NATIVECLOSURE,
	OT_GENERATOR,
	OT_USERPOINTER,
	OT_THREAD,
	OT_FUNCPROTO,
	OT_CLASS,
	OT_INSTANCE,
	OT_WEAKREF,
	OT_OUTER,
};

struct SQVM;
using HSQUIRRELVM = SQVM*;

// A handle on a value. It holds no reference by itself: sq_addref and sq_release count them.
struct HSQOBJECT
{
	SqType m_Type = SqType::Null;
	decltype(SqValue::u) u{};
};

struct SQStackInfos
{
	const SQChar* funcname;
	const SQChar* source;
	SQInteger line;
};

using SQFUNCTION = SQInteger (*)(HSQUIRRELVM);
using SQRELEASEHOOK = SQInteger (*)(SQUserPointer, SQInteger size);
using SQCOMPILERERROR = void (*)(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column);
using SQPRINTFUNCTION = void (*)(HSQUIRRELVM, const SQChar* format, ...);
// type is 'l' (a new line), source, line and function name.
using SQDEBUGHOOK = void (*)(HSQUIRRELVM, SQInteger type, const SQChar* source, SQInteger line, const SQChar* funcname);

// ---- machines and threads ----
// A new machine; initialstacksize is a hint (the stack grows as needed).
HSQUIRRELVM sq_open(SQInteger initialstacksize);
// A thread of the machine friendvm belongs to, with its own stack and root table (at first the
// friend's); the thread object is pushed on friendvm's stack.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
// Closes a machine (with all its threads), or lets go of one thread's stack.
void sq_close(HSQUIRRELVM v);
SqVM& sq_getmachine(HSQUIRRELVM v);
SQInteger sq_getvmstate(HSQUIRRELVM v);
// From a host function: return its result to suspend the calling thread.
SQRESULT sq_suspendvm(HSQUIRRELVM v);
// Goes on with a suspended thread. resumedret: the top value becomes what suspend returned;
// retval: the thread's next result is pushed.
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);

// ---- errors, compiling and debugging ----
// Pops a function: it is called with the error of a call that fails uncaught (raiseerror).
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror);
// Sets a runtime error for the host function to return: return sq_throwerror(v, "...").
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
// Pushes the last error (a string, or what a script threw).
void sq_getlasterror(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
// Level 0 is the innermost running script function.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);
// Pops a function (or null) as the debug hook.
void sq_setdebughook(HSQUIRRELVM v);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);

// ---- the stack ----
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
// -1, 0 or 1: the value at -2 against the one at -1.
SQInteger sq_cmp(HSQUIRRELVM v);

// ---- making values ----
void sq_pushnull(HSQUIRRELVM v);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
// len < 0: up to the terminating zero.
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_newtable(HSQUIRRELVM v);
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
// A host function; the top nfreevars values are popped and become its free variables, found
// on the stack after its parameters when it runs.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
// hasbase: the base class is popped from the top.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
// An instance of the class at idx, its constructor not called.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
// Pops a table.
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_setconsttable(HSQUIRRELVM v);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);

// ---- reading values ----
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar** c, SQInteger* size);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
// With a type tag, fails unless the instance's class (or a base) carries it.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
// The instance at -2 against the class at -1.
SQBool sq_instanceof(HSQUIRRELVM v);
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx);

// ---- slots and calls ----
// Pops a key and a value and makes the slot in the table or class at idx.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
// Pops a key and pushes its value from the object at idx.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
// Pops a key and a value and sets the slot.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
// Pops a key; pushes the old value when pushval.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
// Pops a table and makes it the delegate of the table at idx.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
// The function is below params values ('this' first); they are popped, the function stays.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);

// ---- handles ----
void sq_resetobject(HSQOBJECT* po);
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);
SQObjectType sq_type(const HSQOBJECT& obj);

// ---- collection ----
SQInteger sq_collectgarbage(HSQUIRRELVM v);

}
