/*
 * Checks the intrusive reference counting behind CBaseObject through the Strong and Weak handles.
 * It covers exact strong counts, how New and Adopt take over the creator's reference, and how weak
 * slots are cleared when the object dies. It also covers a script wrapper record that keeps an
 * object dormant, pooled memory being returned, and counting under concurrent threads. CTracked
 * bumps a caller-owned int in its destructor, so each test can prove the object died exactly once
 * and at the expected step.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Engine/AstrelReference.h"

using namespace Astrel3D;

namespace {

struct CTracked : CBaseObject
{
	explicit CTracked(int* pDestroyed) : m_pDestroyed(pDestroyed) {}
	~CTracked() override { ++*m_pDestroyed; }
	int* m_pDestroyed;
};

struct CDerived : CTracked
{
	using CTracked::CTracked;
};

// Stands in for a script engine's wrapper record that keeps its object dormant.
struct CWrapperRecord : IUserData
{
	explicit CWrapperRecord(bool* pAlive) : m_pAlive(pAlive) {}
	// Returning true keeps the owning object dormant after its last release; the test flips the
	// bool to let Obliterate finish it.
	bool Destruct() override { return *m_pAlive; }
	bool* m_pAlive;
};

// A record whose destructor releases its own object again, as a script record may.
struct CReleasingRecord : IUserData
{
	explicit CReleasingRecord(CBaseObject* pOwner) : m_pOwner(pOwner) {}
	// Releases an object that is already being destroyed, which
	// ReleaseDuringDestructionDoesNothing expects to be harmless.
	~CReleasingRecord() override { m_pOwner->Release(); }
	CBaseObject* m_pOwner;
};

}

TEST(AstrelReference, StrongCountsExactly)
{
	int destroyed = 0;
	CTracked* pObject = new CTracked(&destroyed);
	// A fresh object already holds its creator's reference, hence 1 rather than 0.
	EXPECT_EQ(pObject->GetRefCount(), 1);
	{
		Strong<CTracked> ref(pObject);
		EXPECT_EQ(pObject->GetRefCount(), 2);
		Strong<CTracked> copy = ref;
		EXPECT_EQ(pObject->GetRefCount(), 3);
		// Assigning a pointer the handle already holds leaves the count at 3, so no extra
		// reference is taken or dropped.
		copy = pObject;
		EXPECT_EQ(pObject->GetRefCount(), 3);
		copy = ref;
		EXPECT_EQ(pObject->GetRefCount(), 3);
	}
	// Both handles are gone, leaving only the creator's reference; the object must still be alive.
	EXPECT_EQ(pObject->GetRefCount(), 1);
	EXPECT_EQ(destroyed, 0);
	pObject->Release();
	EXPECT_EQ(destroyed, 1);
}

TEST(AstrelReference, NewAdoptsCreatorReference)
{
	int destroyed = 0;
	{
		Strong<CTracked> ref;
		// New takes over the reference from new without adding one, so the count stays 1 and the
		// end of scope destroys the object.
		ref.New(new CTracked(&destroyed));
		EXPECT_EQ(ref->GetRefCount(), 1);
		Strong<CBaseObject> base = ref;
		EXPECT_EQ(ref->GetRefCount(), 2);
	}
	EXPECT_EQ(destroyed, 1);
}

TEST(AstrelReference, AssignmentReleasesOldObject)
{
	int destroyedA = 0, destroyedB = 0;
	Strong<CTracked> ref = Adopt(new CTracked(&destroyedA));
	// Replacing the handle's object releases the old one at once: A dies here while B lives.
	ref = Adopt(new CTracked(&destroyedB));
	EXPECT_EQ(destroyedA, 1);
	EXPECT_EQ(destroyedB, 0);
	ref.SetNull();
	EXPECT_EQ(destroyedB, 1);
	EXPECT_TRUE(ref.IsNull());
}

TEST(AstrelReference, WeakReferencesClearOnDestruction)
{
	int destroyed = 0;
	CTracked* pObject = new CTracked(&destroyed);
	Weak<CTracked> first(pObject);
	Weak<CTracked> second = first;
	Weak<CBaseObject> third(pObject);
	// Three weak handles register three slots but add no strong reference.
	EXPECT_EQ(pObject->GetWeakReferenceCount(), 3u);
	EXPECT_EQ(pObject->GetRefCount(), 1);
	// Reassigning the same object must not register the slot a second time.
	second = pObject;
	EXPECT_EQ(pObject->GetWeakReferenceCount(), 3u);

	pObject->Release();
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(first.GetPointer(), nullptr);
	EXPECT_EQ(second.GetPointer(), nullptr);
	EXPECT_EQ(third.GetPointer(), nullptr);
}

TEST(AstrelReference, WeakMovesBetweenObjectsAndUnregisters)
{
	int destroyed = 0;
	Strong<CTracked> a = Adopt(new CTracked(&destroyed));
	Strong<CTracked> b = Adopt(new CTracked(&destroyed));
	{
		Weak<CTracked> weak(a);
		EXPECT_EQ(a->GetWeakReferenceCount(), 1u);
		// Retargeting the weak handle unregisters it from a before registering with b.
		weak = b.GetPointer();
		EXPECT_EQ(a->GetWeakReferenceCount(), 0u);
		EXPECT_EQ(b->GetWeakReferenceCount(), 1u);
		EXPECT_EQ(weak.GetPointer(), b.GetPointer());
	}
	EXPECT_EQ(b->GetWeakReferenceCount(), 0u);
}

TEST(AstrelReference, CreateReferenceTwiceRegistersOnce)
{
	int destroyed = 0;
	Strong<CTracked> ref = Adopt(new CTracked(&destroyed));
	CBaseObject* pSlot = ref;
	ref->CreateReference(&pSlot);
	// A second registration of the same slot is ignored, so one RemoveReference empties the list.
	ref->CreateReference(&pSlot);
	EXPECT_EQ(ref->GetWeakReferenceCount(), 1u);
	ref->RemoveReference(&pSlot);
	EXPECT_EQ(ref->GetWeakReferenceCount(), 0u);
}

TEST(AstrelReference, WrapperKeepsObjectDormantUntilFinalised)
{
	int destroyed = 0;
	bool bWrapperAlive = true;
	CTracked* pObject = new CTracked(&destroyed);
	pObject->AddJSScriptReference(new CWrapperRecord(&bWrapperAlive));

	// Release reports 0, but the wrapper record keeps the object from being destroyed.
	EXPECT_EQ(pObject->Release(), 0);
	EXPECT_EQ(destroyed, 0);
	EXPECT_EQ(pObject->GetRefCount(), 0);

	// A dormant object can be taken up again by native code.
	pObject->AddRef();
	pObject->Release();
	EXPECT_EQ(destroyed, 0);

	// The collector's finalisation of the wrapper ends it.
	bWrapperAlive = false;
	pObject->Obliterate();
	EXPECT_EQ(destroyed, 1);
}

TEST(AstrelReference, ReleaseDuringDestructionDoesNothing)
{
	int destroyed = 0;
	CTracked* pObject = new CTracked(&destroyed);
	pObject->AddUserData(new CReleasingRecord(pObject));
	// The record's destructor calls Release again mid-destruction; the destructor count must still
	// end at exactly 1.
	pObject->Release();
	EXPECT_EQ(destroyed, 1);
}

TEST(AstrelReference, SecondUserDataRecordIsRefused)
{
	int destroyed = 0;
	Strong<CTracked> ref = Adopt(new CTracked(&destroyed));
	IUserData* pFirst = new IUserData();
	IUserData* pSecond = new IUserData();
	ref->AddUserData(pFirst);
	// The second record is refused, so the test still owns it and deletes it itself.
	ref->AddUserData(pSecond);
	EXPECT_EQ(ref->GetUser(), pFirst);
	delete pSecond;
}

TEST(AstrelReference, PoolObjectsReturnTheirMemory)
{
	// Two slots sized for CDerived; placing one object leaves one free.
	Pool pool(sizeof(CDerived), 2);
	int destroyed = 0;
	CDerived* pObject = new (pool) CDerived(&destroyed);
	pObject->SetPool(&pool);
	EXPECT_EQ(pool.GetFreeCount(), 1u);
	pObject->Release();
	EXPECT_EQ(destroyed, 1);
	EXPECT_EQ(pool.GetFreeCount(), 2u);
}

TEST(AstrelReference, ReferencesAreAtomicAcrossThreads)
{
	int destroyed = 0;
	CTracked* pObject = new CTracked(&destroyed);
	std::vector<std::thread> threads;
	// Four threads each take and drop 10000 references; any lost update would leave the count away
	// from 1.
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([pObject] {
			for (int i = 0; i < 10000; ++i)
			{
				Strong<CTracked> ref(pObject);
			}
		});
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(pObject->GetRefCount(), 1);
	pObject->Release();
	EXPECT_EQ(destroyed, 1);
}
