// Makers of the developer panel that belong to other views: the month of daily notes (daily
// notes) and the sample and aged chats (the chat store). Each view fills in its own.
export const devMakers: {
  dailyMonth?: () => Promise<number>;
  sampleChats?: () => Promise<void>;
  ageChat?: () => Promise<void>;
} = {};
